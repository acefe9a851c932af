#include "served_media.h"

#include <algorithm>
#include <climits>

#include <sys/stat.h>
#include <unistd.h>

#include "frames/picture_convert.h"
#include "platform/paths/paths.h"

namespace omfsrc::cli {

namespace {

// Bytes of the packed picture as a frameserver frame holds it, or for the
// native types as the source writes it.  BGR24 rows are three bytes a pixel
// although an unknown codec's source writes two: the rest stays 0, as in a
// fresh host frame.
size_t servedPictureBytes(const PictureFormat& f) { return packedPictureBytes(f); }

// Why a file that opened has nothing to serve by default, for people: no
// picture media, or none that can be served (with the first one's reason).
std::string noPictureReason(const MediaCatalogue& catalogue) {
  int sound = 0, picture = 0;
  const MediaEntry* first = nullptr;
  for (const MediaEntry& e : catalogue.media) {
    sound += e.kind == MediaKind::Sound ? 1 : 0;
    if (e.kind != MediaKind::Picture) continue;
    ++picture;
    if (first == nullptr || (first->servable && !e.servable)) first = &e;
  }
  if (picture > 0)
    return std::to_string(picture) + " picture media, none servable: " +
           (first->reason.empty() ? std::string("media ") + std::to_string(first->index) +
                                        " cannot be served"
                                  : "media " + std::to_string(first->index) + ": " + first->reason);
  if (sound == 0) return "no picture media";
  return "no picture media (" + std::to_string(sound) + " sound media: use `omfsrc audio`)";
}

// A report that was created for a file that then failed to open holds
// nothing: remove it rather than leave an empty file behind.
void removeEmptyReport(const std::string& path) {
  struct stat st{};
  if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
    ::unlink(path.c_str());
}

}  // namespace

bool resolveFile(const std::string& file, std::string& resolved, std::string& error) {
  const std::optional<std::string> cwd = paths::currentDirectory();
  if (!cwd && !paths::isAbsolute(file)) {
    error = "omfsrc: cannot resolve " + file + ": the current directory is unavailable";
    return false;
  }
  const paths::PathResult r = paths::resolvePath(file, cwd.value_or(std::string()));
  if (!r.ok()) {
    error = r.error;
    return false;
  }
  resolved = r.path;
  return true;
}

bool ServedMedia::reportWritten(std::string& error) {
  if (!reportAsked_) return true;
  if (!reportNameError_.empty()) {
    error = "omfsrc: cannot write the report: " + reportNameError_;
    return false;
  }
  std::string why;
  if (file().reader().reportWritten(why)) return true;
  error = "omfsrc: " + reportPath_ + ": cannot write the report: " + why;
  return false;
}

bool ServedMedia::open(const CommandRequest& request, std::string& error) {
  if (request.media < 0) {
    error = "omfsrc: " + request.file + ": media " + std::to_string(request.media) +
            " does not exist (media are numbered from 1)";
    return false;
  }
  name_ = request.file;
  if (!resolveFile(request.file, resolvedPath_, error)) return false;

  ServeRequest serve;
  serve.media = request.media;
  serve.fieldOrder = request.order;
  serve.nativeChroma = request.nativeChroma;
  if (request.report) {
    const std::optional<std::string> cwd = paths::currentDirectory();
    const paths::PathResult name = cwd ? paths::reportName(resolvedPath_, *cwd)
                                       : paths::PathResult{{}, "no current directory"};
    // A report that cannot be named is treated like one that cannot be opened:
    // the file opens as usual and the reason waits in the reader's text.
    if (name.ok()) serve.reportPath = name.path;
    else serve.reportError = name.error;
    reportAsked_ = true;
    reportPath_ = name.path;
    reportNameError_ = name.error;
  }

  std::string why;
  switch (clip_.serve(resolvedPath_, serve, why)) {
    case ServeResult::NotOpened:
      // The reader's text is OMFInput's wording ("omfsOpenFile error: 4");
      // people get the reason in words.
      error = "omfsrc: " + request.file + ": " +
              (clip_.file().reader().omfFile == nullptr ? clip_.file().openFailureReason()
                                                 : noPictureReason(clip_.file().catalogue()));
      removeEmptyReport(serve.reportPath);
      return false;
    case ServeResult::Refused:
      error = "omfsrc: " + request.file + ": " + why;
      return false;
    case ServeResult::Served:
      break;
  }
  source_ = clip_.servedSource();

  const PictureFormat& f = source_->format();
  if (f.width == 0 || f.height == 0) {
    error = "omfsrc: " + request.file + ": the media gives no picture size (0x0)";
    return false;
  }
  if (f.width > kMaxDimension || f.height > kMaxDimension) {
    error = "omfsrc: " + request.file + ": unsupported picture size " + std::to_string(f.width) +
            "x" + std::to_string(f.height);
    return false;
  }
  frameCount_ = static_cast<int>(std::clamp<int64_t>(source_->frameCount(), 0, INT_MAX));

  // Room for what the source writes and for the served picture, whichever is
  // larger (a DV source writes its full 720-pixel rows).
  servedBytes_ = servedPictureBytes(f);
  bufferBytes_ = std::max(servedBytes_, source_->pictureByteSize());

  if (request.levels && LevelsExpansion::needed(descriptor()) && f.bitDepth > 8) {
    // The levels maps work on bytes; deeper samples are written as stored.
    error = "omfsrc: " + request.file + ": --levels is not available for " +
            std::to_string(f.bitDepth) + "-bit media";
    return false;
  }
  if (request.levels && LevelsExpansion::needed(descriptor()))
    levels_.emplace(f.pixelType, descriptor().blackReferenceLevel, descriptor().whiteReferenceLevel);
  return true;
}

std::string ServedMedia::readerText() const {
  const char* text = source_ ? source_->error() : clip_.file().error();
  return text != nullptr && text[0] != '\0' ? text : "No Error";
}

bool ServedMedia::readFrame(int n, std::vector<uint8_t>& picture, std::string& error) {
  picture.assign(bufferBytes_, 0);
  if (n < 0 || !source_->readFrame(static_cast<uint32_t>(n), picture.data(), picture.size())) {
    // The source's text is the plug-in's ("Cannot Read Frame" is its frame
    // message); people get the file, the frame and the source's reason.
    const char* why = source_->error();
    error = "omfsrc: " + name_ + ": frame " + std::to_string(n) + " cannot be read" +
            (why != nullptr && why[0] != '\0' ? std::string(": ") + why : std::string());
    return false;
  }
  picture.resize(servedBytes_);
  if (levels_) levels_->apply(picture.data(), picture.size(), source_->format());
  return true;
}

}  // namespace omfsrc::cli
