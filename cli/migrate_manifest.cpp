// The manifest's rows: their key, their order, reading an earlier manifest
// (for --resume and --merge) and the CSV and HTML views of the same rows.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <tuple>

#include "export/temporary_output.h"
#include "migrate.h"

namespace omfsrc::cli::migrate {
namespace {

namespace fs = std::filesystem;

// A missing or null field gives "". A string field is returned as is. Any other JSON value is
// dumped: the number 12 gives "12", and the array [1,2,3] gives "[1,2,3]".
std::string text(const Row& row, const char* field) {
  auto it = row.find(field);
  if (it == row.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// Returns -1 for a missing or non-integer field. Rows without a media index therefore sort before
// media 0 of the same source.
int64_t number(const Row& row, const char* field) {
  auto it = row.find(field);
  return it != row.end() && it->is_number_integer() ? it->get<int64_t>() : -1;
}

// Keeps writing until every byte is out, continuing after partial writes and retrying after EINTR.
// A write returning 0 is treated as failure, so the loop cannot spin forever.
bool writeAll(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

// The fields of the CSV, in order; the same names as the JSON lines.
const char* const kCsvFields[] = {
    "source", "source_size", "source_mtime", "media", "mob_id", "name", "kind", "codec",
    "frames", "samples", "duration", "output", "output_sha256", "essence_sha256", "status",
    "reason", "tool_version"};

// Doubles embedded quotes: a"b becomes "a""b". The leading-character check leaves "-5" alone
// because a minus followed by a digit is a plain number. "=SUM(A1)" and "-x" gain the apostrophe,
// as do values starting with a tab or carriage return.
std::string csvField(const std::string& value) {
  // Quoted always: names come from files and may hold commas, quotes or
  // line breaks.  A leading = + - @ would make a spreadsheet run a formula:
  // such values get a leading apostrophe, as spreadsheets themselves do.
  std::string out = "\"";
  if (!value.empty() && std::strchr("=+-@\t\r", value[0]) != nullptr &&
      !(value[0] == '-' && value.size() > 1 && std::isdigit(static_cast<unsigned char>(value[1]))))
    out += '\'';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Escapes the five characters that could end an element or an attribute value.
std::string html(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A relative path as a URL: every byte but the unreserved ones and '/'
// percent-encoded, so that no name can end the attribute or leave the folder.
std::string url(const std::string& path) {
  // Bytes from 0x80 up are encoded one by one, so a UTF-8 name becomes a run of %XX. For example,
  // "a b#.png" becomes "a%20b%23.png".
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out += char(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// Prints duration to three decimals with a unit, for example 10.01 as "10.010 s". It is blank when
// duration is null or missing.
std::string durationText(const Row& row) {
  auto it = row.find("duration");
  if (it == row.end() || !it->is_number()) return {};
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f s", it->get<double>());
  return buffer;
}

}  // namespace

// The key is the source, a newline, then either the media index ("a.omf\n3") or "composition
// <session> <index>" ("a.omf\ncomposition ardour 2"). A file-level row with null media gets
// "a.omf\n".
std::string rowKey(const Row& row) {
  std::string key = text(row, "source") + '\n';
  if (row.contains("session")) return key + "composition " + text(row, "session") + " " + text(row, "composition");
  return key + text(row, "media");
}

// A later row with the same key replaces the earlier one.
void ResumeIndex::add(const Row& row) { rows_[rowKey(row)] = row; }

// Reuse requires all of these: an ok status, the same source size, mtime and output path, and not
// copied video when lossless is wanted. The output's on-disk SHA-256 must still match, which reads
// the whole file. The returned pointer points into rows_.
const Row* ResumeIndex::reusable(const std::string& key, const SourceFile& source, const std::string& outDir,
                                 const std::string& output, bool lossless) const {
  auto it = rows_.find(key);
  if (it == rows_.end()) return nullptr;
  const Row& row = it->second;
  if (text(row, "status") != "ok" || number(row, "source_size") != int64_t(source.size) ||
      text(row, "source_mtime") != source.mtime || text(row, "output") != output ||
      (lossless && text(row, "video") == "copy"))
    return nullptr;
  std::string sha, why;
  if (!fileSha256((fs::path(outDir) / text(row, "output")).string(), sha, why) ||
      sha != text(row, "output_sha256"))
    return nullptr;
  return &row;
}

void sortRows(std::vector<Row>& rows) {
  // The sort is stable, so rows that compare equal keep their input order. The order is by source,
  // then media, then session, then composition, with missing numbers as -1.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return std::make_tuple(text(a, "source"), number(a, "media"), text(a, "session"), number(a, "composition")) <
           std::make_tuple(text(b, "source"), number(b, "media"), text(b, "session"), number(b, "composition"));
  });
}

// Reads JSON lines. A line that does not parse, is not an object, or has no source is skipped, for
// example a line cut short. A repeated key keeps the first row's position but takes the last row's
// content.
std::vector<Row> readManifest(const std::string& path) {
  std::ifstream in(path);
  std::map<std::string, size_t> at;
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    // With no callback and exceptions turned off, a bad line yields a discarded value instead of
    // throwing.
    Row row = Row::parse(line, nullptr, false);
    if (row.is_discarded() || !row.is_object() || !row.contains("source")) continue;
    const std::string key = rowKey(row);
    auto found = at.find(key);
    if (found != at.end()) {
      rows[found->second] = row;
    } else {
      at[key] = rows.size();
      rows.push_back(row);
    }
  }
  return rows;
}

// The bytes go into a TemporaryOutput and reach `path` only through commit. After a write failure,
// commit is never called.
bool writeWhole(const std::string& path, const std::string& bytes, std::string& why) {
  exporting::TemporaryOutput out;
  if (!out.create(path, why)) return false;
  if (!writeAll(out.fd(), bytes)) {
    why = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return out.commit(why);
}

// The header and every row end in CRLF. Fields outside kCsvFields, such as rate, video, sounds,
// thumbnails and session, do not appear in the CSV.
std::string manifestCsv(const std::vector<Row>& rows) {
  std::string out;
  for (const char* field : kCsvFields) out += std::string(out.empty() ? "" : ",") + field;
  out += "\r\n";
  for (const Row& row : rows) {
    bool first = true;
    for (const char* field : kCsvFields) {
      std::string value = text(row, field);
      // A mob_id array is joined with dots, so [1,2,3] becomes 1.2.3 instead of the dumped
      // "[1,2,3]".
      if (std::strcmp(field, "mob_id") == 0 && row.contains(field) && row[field].is_array()) {
        value.clear();
        for (const auto& part : row[field]) value += (value.empty() ? "" : ".") + part.dump();
      }
      out += (first ? "" : ",") + csvField(value);
      first = false;
    }
    out += "\r\n";
  }
  return out;
}

std::string contactSheet(const std::vector<Row>& rows) {
  // Each comparison adds 0 or 1. Rows with any other status are counted only in the total.
  size_t ok = 0, refused = 0, failed = 0;
  for (const Row& row : rows) {
    const std::string status = text(row, "status");
    ok += status == "ok";
    refused += status == "refused";
    failed += status == "failed";
  }
  std::ostringstream page;
  page << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<title>omfsrc migration</title>\n<style>\n"
          "body{font-family:sans-serif;margin:1em}table{border-collapse:collapse}"
          "td,th{border:1px solid #ccc;padding:4px;vertical-align:top;text-align:left}"
          "td.pictures{white-space:nowrap}img{height:90px;width:auto;margin-right:2px}"
          ".ok{color:#060}.refused{color:#850}.failed{color:#a00;font-weight:bold}"
          "code{font-size:85%}\n</style>\n</head>\n<body>\n"
       << "<h1>omfsrc migration</h1>\n<p>" << rows.size() << " rows: " << ok << " ok, " << refused
       << " refused, " << failed << " failed.</p>\n"
       << "<table>\n<tr><th>pictures</th><th>name</th><th>kind</th><th>codec</th><th>duration</th>"
          "<th>status</th><th>source</th><th>output</th></tr>\n";
  for (const Row& row : rows) {
    const std::string status = text(row, "status");
    page << "<tr><td class=\"pictures\">";
    // Thumbnail paths are percent-encoded for the URL, then HTML-escaped for the attribute.
    // Entries that are not strings are skipped.
    if (row.contains("thumbnails") && row["thumbnails"].is_array())
      for (const auto& thumbnail : row["thumbnails"])
        if (thumbnail.is_string())
          page << "<img src=\"" << html(url(thumbnail.get<std::string>())) << "\" alt=\"\">";
    page << "</td><td>" << html(text(row, "name")) << "</td><td>"
         << html(text(row, "kind") == "composition" ? "composition (" + text(row, "session") + ")"
                                                     : text(row, "kind"))
         << "</td><td>" << html(text(row, "codec")) << "</td><td>" << durationText(row)
         << "</td><td class=\"" << html(status) << "\">" << html(status);
    if (!text(row, "reason").empty()) page << ": " << html(text(row, "reason"));
    page << "</td><td><code>" << html(text(row, "source"));
    if (!text(row, "media").empty()) page << " #" << html(text(row, "media"));
    page << "</code></td><td>";
    // Only ok rows get a link, since their output is known to exist.
    if (status == "ok")
      page << "<a href=\"" << html(url(text(row, "output"))) << "\"><code>"
           << html(text(row, "output")) << "</code></a>";
    page << "</td></tr>\n";
  }
  // Once the page has loaded, it says on its body how many pictures did: a
  // browser run headless can check the sheet without looking at it.
  page << "</table>\n<script>\nwindow.addEventListener('load', function () {\n"
          "  var pictures = document.images, shown = 0;\n"
          "  for (var i = 0; i < pictures.length; ++i)\n"
          "    if (pictures[i].complete && pictures[i].naturalWidth > 0) ++shown;\n"
          "  document.body.setAttribute('data-loaded', shown + ' of ' + pictures.length);\n"
          "});\n</script>\n</body>\n</html>\n";
  return page.str();
}

// Within `folder`, removes only regular files named ".<name>.XXXXXX.part" or ".<name>.partXXXXXX".
// For name "001.mkv", ".001.mkv.a1b2c3.part" is removed and ".001.mkv.err" is kept. A missing
// folder, or an iteration error, simply ends the scan.
void removeStaleTemporaries(const std::string& folder, const std::string& name) {
  std::error_code ec;
  const std::string prefix = "." + name + ".";
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (file.rfind(prefix, 0) != 0) continue;
    const std::string rest = file.substr(prefix.size());
    // TemporaryOutput: "XXXXXX.part"; the sound writer: "partXXXXXX".
    const bool ours = (rest.size() == 11 && rest.compare(6, 5, ".part") == 0) ||
                      (rest.size() == 10 && rest.compare(0, 4, "part") == 0);
    if (ours && it->is_regular_file(ec)) fs::remove(it->path(), ec);
  }
}

}  // namespace omfsrc::cli::migrate
