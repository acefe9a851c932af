// `omfsrc migrate`, run as a user would on a folder of every fixture, a file
// that is not OMF, an OMF file cut short and a nested folder: the manifest
// lists every media with the status `omfsrc media` predicts, the checksums
// are those sha256sum gives, the sound files are `omfsrc audio`'s and the
// Matroska files hold `omfsrc export`'s packets.  A run killed at random
// points and resumed ends as an uninterrupted one; -j 1 and -j 4 agree; the
// jobs of --plan run through GNU parallel and merge into the same manifest;
// the contact sheet opens in headless Chromium with every thumbnail.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::string kCli = OMFSRC_CLI_PATH;
const fs::path kFixtures = fs::path(OMFSRC_FIXTURES_DIR);

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string q(const fs::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct CommandResult {
  int status = -1;
  std::string out, err;
};

std::vector<json> readRows(const fs::path& manifest) {
  std::vector<json> rows;
  std::istringstream in(slurp(manifest));
  for (std::string line; std::getline(in, line);) rows.push_back(json::parse(line));
  return rows;
}

// Files a run left under a temporary name anywhere below `dir`.
std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name[0] == '.' && name.find("part") != std::string::npos) found.push_back(e.path().string());
  }
  return found;
}

class MigrateCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/omfsrc_migrate_cli_XXXXXX";
    dir_ = mkdtemp(pattern);
    // The archive: every fixture, a nested folder, a file that is not OMF
    // and an OMF file cut short (its container label is its last bytes).
    src_ = dir_ / "archive";
    fs::create_directories(src_ / "nested" / "deeper");
    for (const auto& e : fs::directory_iterator(kFixtures / "omf"))
      if (e.is_regular_file()) fs::copy_file(e.path(), src_ / e.path().filename());
    fs::rename(src_ / "omf2_dv_pal.omf", src_ / "nested" / "deeper" / "omf2_dv_pal.omf");
    std::ofstream(src_ / "nested" / "notes.txt") << "not an OMF file\n";
    const std::string whole = slurp(kFixtures / "omf" / "omf2_jfif_pal_fields.omf");
    std::ofstream(src_ / "nested" / "cut.omf", std::ios::binary) << whole.substr(0, whole.size() / 2);
  }
  void TearDown() override { fs::remove_all(dir_); }

  CommandResult run(const std::string& line) {
    const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
    const std::string full = "cd " + q(dir_) + " && " + line + " >" + q(out) + " 2>" + q(err);
    const int raw = std::system(full.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
  }
  CommandResult omfsrc(const std::string& args) { return run(q(kCli) + " " + args); }
  std::string sha256sum(const fs::path& file) {
    const CommandResult r = run("sha256sum " + q(file));
    return r.out.substr(0, 64);
  }
  // ffmpeg's checksum of every packet as stored (no decoding).
  std::string packets(const fs::path& file) {
    const CommandResult r = run("ffmpeg -hide_banner -loglevel error -i " + q(file) +
                                " -map 0 -c copy -f framemd5 -");
    std::string kept;  // without the header comments, which name the input
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] != '#') kept += line + "\n";
    return r.status == 0 ? kept : "(ffmpeg failed: " + r.err + ")";
  }

  fs::path dir_, src_;
};

TEST_F(MigrateCommand, EveryMediaOfTheArchiveIsWrittenChecksummedAndListed) {
  const CommandResult r = omfsrc("migrate -q -j 4 archive -o out");
  // The cut-short OMF file failed; everything else is ok or refused.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(" failed"), std::string::npos) << r.err;
  const fs::path out = dir_ / "out";
  const std::vector<json> rows = readRows(out / "manifest.jsonl");

  std::map<std::string, std::vector<json>> bySource;
  for (const json& row : rows) bySource[row["source"].get<std::string>()].push_back(row);

  // Each OMF fixture: one row per media of its catalogue, ok where the
  // catalogue says it can be served, refused with its reason otherwise.
  int fixtures = 0;
  for (const auto& e : fs::recursive_directory_iterator(src_)) {
    if (e.path().extension() != ".omf" || e.path().filename() == "cut.omf") continue;
    ++fixtures;
    const std::string source = fs::relative(e.path(), dir_).string();
    SCOPED_TRACE(source);
    const json catalogue = json::parse(omfsrc("media --json " + q(source)).out);
    const std::vector<json>& listed = bySource[source];
    ASSERT_EQ(listed.size(), catalogue["media"].size());
    for (size_t i = 0; i < listed.size(); ++i) {
      const json& m = catalogue["media"][i];
      const json& row = listed[i];
      EXPECT_EQ(row["media"], m["index"]);
      EXPECT_EQ(row["mob_id"], m["mob_id"]);
      EXPECT_EQ(row["kind"], m["kind"]);
      EXPECT_EQ(row["codec"], m["codec"]);
      EXPECT_EQ(row["status"], m["servable"].get<bool>() ? "ok" : "refused");
      if (!m["servable"].get<bool>()) {
        // The same words (`media` names the locators it tried by absolute path).
        EXPECT_EQ(row["reason"].get<std::string>().substr(0, 30), m["reason"].get<std::string>().substr(0, 30));
      }
      EXPECT_EQ(row["source_size"], fs::file_size(e.path()));
      EXPECT_EQ(row[m["kind"] == "sound" ? "samples" : "frames"], m[m["kind"] == "sound" ? "samples" : "frames"]);
    }
  }
  EXPECT_GE(fixtures, 20);

  // The file that is not OMF is refused by its content; the cut-short one failed.
  ASSERT_EQ(bySource["archive/nested/notes.txt"].size(), 1u);
  EXPECT_EQ(bySource["archive/nested/notes.txt"][0]["status"], "refused");
  ASSERT_EQ(bySource["archive/nested/cut.omf"].size(), 1u);
  EXPECT_EQ(bySource["archive/nested/cut.omf"][0]["status"], "failed");
  // The raw WAVE file beside omf2_external_media.omf is not OMF either, and
  // it is that file's external sound media: its essence checksum is the
  // whole file's.
  EXPECT_EQ(bySource["archive/omf2_external_media_tone.wav"][0]["status"], "refused");
  EXPECT_EQ(bySource["archive/omf2_external_media.omf"].at(1)["essence_sha256"],
            sha256sum(src_ / "omf2_external_media_tone.wav"));

  int sounds = 0, pictures = 0;
  for (const json& row : rows) {
    if (row["status"] != "ok") continue;
    const fs::path output = out / row["output"].get<std::string>();
    const fs::path source = dir_ / row["source"].get<std::string>();
    const std::string media = std::to_string(row["media"].get<int>());
    SCOPED_TRACE(output.string());
    // The mirrored tree: OUTDIR/<source folder's name>/<path below it>/<index>_<name>.
    EXPECT_EQ(output.parent_path(), out / fs::relative(source, dir_));
    EXPECT_EQ(row["output_sha256"], sha256sum(output));
    EXPECT_EQ(row["essence_sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(row["tool_version"].get<std::string>().empty(), false);
    if (row["kind"] == "sound") {
      ++sounds;
      ASSERT_EQ(omfsrc("audio " + q(source) + " --media " + media + " -o " + q(dir_ / "ref.wav")).status, 0);
      EXPECT_TRUE(slurp(output) == slurp(dir_ / "ref.wav"));
    } else {
      ++pictures;
      ASSERT_EQ(omfsrc("export " + q(source) + " --media " + media + " --all-audio -o " + q(dir_ / "ref.mkv")).status, 0);
      EXPECT_EQ(packets(output), packets(dir_ / "ref.mkv"));
      EXPECT_EQ(row["thumbnails"].size(), 3u);
      for (const auto& t : row["thumbnails"]) EXPECT_TRUE(fs::is_regular_file(out / t.get<std::string>()));
    }
  }
  EXPECT_GT(sounds, 5);
  EXPECT_GT(pictures, 15);

  // The CSV holds the same rows; the page names every row's source.
  std::istringstream csv(slurp(out / "manifest.csv"));
  size_t csvLines = 0;
  for (std::string line; std::getline(csv, line);) ++csvLines;
  EXPECT_EQ(csvLines, rows.size() + 1);
  EXPECT_NE(slurp(out / "index.html").find("archive/nested/deeper/omf2_dv_pal.omf"), std::string::npos);
  EXPECT_EQ(temporaries(out), std::vector<std::string>{});
}

TEST_F(MigrateCommand, OneJobOrFourGiveTheSameManifest) {
  ASSERT_EQ(omfsrc("migrate -q -j 1 archive -o one").status, 1);
  // Files made by threads at once all get what the creation mask allows.
  ASSERT_EQ(run("umask 027 && " + q(kCli) + " migrate -q -j 4 archive -o four").status, 1);
  EXPECT_EQ(slurp(dir_ / "one" / "manifest.jsonl"), slurp(dir_ / "four" / "manifest.jsonl"));
  for (const auto& e : fs::recursive_directory_iterator(dir_ / "four"))
    EXPECT_EQ(e.status().permissions() & fs::perms::others_all, fs::perms::none) << e.path();
}

TEST_F(MigrateCommand, KilledRunsResumeToTheSameResult) {
  ASSERT_EQ(omfsrc("migrate -q -j 2 archive -o whole").status, 1);
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delayMs(20, 400);
  int kills = 0;
  for (int attempt = 0; attempt < 6; ++attempt) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::chdir(dir_.c_str());
      std::freopen("/dev/null", "w", stderr);
      execl(kCli.c_str(), kCli.c_str(), "migrate", "-q", "-j", "2", "--resume", "archive", "-o", "killed",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
    if (::kill(pid, SIGKILL) == 0) ++kills;
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  EXPECT_GT(kills, 0);
  const CommandResult r = omfsrc("migrate -q -j 2 --resume archive -o killed");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(slurp(dir_ / "killed" / "manifest.jsonl"), slurp(dir_ / "whole" / "manifest.jsonl"));
  EXPECT_EQ(slurp(dir_ / "killed" / "manifest.csv"), slurp(dir_ / "whole" / "manifest.csv"));
  EXPECT_EQ(temporaries(dir_ / "killed"), std::vector<std::string>{});
  // Every output the manifest names is there with its checksum (which the
  // resumed run checked before keeping it), and nothing else is.
  for (const json& row : readRows(dir_ / "killed" / "manifest.jsonl"))
    if (row["status"] == "ok") {
      EXPECT_EQ(row["output_sha256"], sha256sum(dir_ / "killed" / row["output"].get<std::string>()));
    }
}

TEST_F(MigrateCommand, ResumeRedoesOutputsThatNoLongerMatch) {
  ASSERT_EQ(omfsrc("migrate -q archive -o out").status, 1);
  const std::string before = slurp(dir_ / "out" / "manifest.jsonl");
  const fs::path damaged = dir_ / "out" / "archive" / "omf2_dv_ntsc.omf" / "1_dv_ntsc.mkv";
  ASSERT_TRUE(fs::exists(damaged));
  std::ofstream(damaged, std::ios::binary | std::ios::in) << "XXXX";
  const CommandResult r = omfsrc("migrate --resume archive -o out");
  EXPECT_NE(r.err.find("kept from the earlier run"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(dir_ / "out" / "manifest.jsonl"), before);
  const json row = [&] {
    for (const json& x : readRows(dir_ / "out" / "manifest.jsonl"))
      if (x["output"] == "archive/omf2_dv_ntsc.omf/1_dv_ntsc.mkv") return x;
    return json();
  }();
  EXPECT_EQ(row["output_sha256"], sha256sum(damaged));

  // Other settings ask for other outputs: FLAC for every sound, a lossless
  // encode where the picture was copied; the rest is kept.
  for (const std::string options : {"--audio flac", "--audio flac --video lossless"}) {
    SCOPED_TRACE(options);
    ASSERT_EQ(omfsrc("migrate -q --resume " + options + " archive -o out").status, 1);
    for (const json& x : readRows(dir_ / "out" / "manifest.jsonl")) {
      if (x["status"] != "ok") continue;
      if (x["kind"] == "sound") {
        EXPECT_EQ(fs::path(x["output"].get<std::string>()).extension(), ".flac");
      } else if (options.find("lossless") != std::string::npos) {
        EXPECT_EQ(x["video"], "lossless");
      }
      EXPECT_EQ(x["output_sha256"], sha256sum(dir_ / "out" / x["output"].get<std::string>()));
    }
  }
}

TEST_F(MigrateCommand, DryRunPrintsRowsAndWritesNothing) {
  const CommandResult r = omfsrc("migrate --dry-run --compositions ardour,mlt archive -o out");
  EXPECT_EQ(r.status, 1) << r.err;  // the cut-short file
  EXPECT_FALSE(fs::exists(dir_ / "out"));
  std::istringstream in(r.out);
  std::set<std::string> statuses;
  int compositions = 0;
  for (std::string line; std::getline(in, line);) {
    const json row = json::parse(line);
    statuses.insert(row["status"].get<std::string>());
    if (row["kind"] == "composition") {
      ++compositions;
      EXPECT_EQ(row["status"], "planned");
    }
  }
  EXPECT_EQ(statuses, (std::set<std::string>{"planned", "refused", "failed"}));
  EXPECT_GT(compositions, 40);  // two sessions for each OMF file
}

// Compositions become Ardour sessions and MLT projects (through `omfsrc
// convert`), one per composition beside the file's media.
TEST_F(MigrateCommand, CompositionsBecomeArdourSessionsAndMltProjects) {
  fs::copy(kFixtures / "compositions", dir_ / "edits");
  const CommandResult r = omfsrc("migrate -q -j 2 --compositions ardour,mlt edits -o out");
  EXPECT_EQ(r.status, 0) << r.err;
  int sessions = 0, soundless = 0, projects = 0;
  for (const json& row : readRows(dir_ / "out" / "manifest.jsonl")) {
    if (row["kind"] != "composition") continue;
    SCOPED_TRACE(row.dump());
    if (row["session"] == "mlt") {
      if (row["status"] != "ok") continue;  // a composition MLT cannot hold says why
      ++projects;
      const fs::path project = dir_ / "out" / row["output"].get<std::string>();
      EXPECT_EQ(row["output_sha256"], sha256sum(project));
      EXPECT_NE(slurp(project).find("<mlt"), std::string::npos);
    } else if (row["status"] == "ok") {
      ++sessions;
      const fs::path session = dir_ / "out" / row["output"].get<std::string>();
      EXPECT_EQ(row["output_sha256"], sha256sum(session));
      EXPECT_NE(slurp(session).find("<Session "), std::string::npos);
      EXPECT_TRUE(fs::is_directory(session.parent_path() / "interchange"));
    } else {
      ++soundless;
      EXPECT_EQ(row["status"], "refused");
      EXPECT_NE(row["reason"].get<std::string>().find("no sound track"), std::string::npos);
    }
  }
  EXPECT_GE(sessions, 3);
  EXPECT_GE(soundless, 1);
  EXPECT_GE(projects, 4);
  // Resumed, the sessions stand as they are.
  const CommandResult again = omfsrc("migrate --resume --compositions ardour,mlt edits -o out");
  EXPECT_NE(again.err.find("kept from the earlier run"), std::string::npos) << again.err;
}

// Media kept in other files, moved to another folder: refused with where it
// was looked for, found with --media-path (by the locator's file name).
TEST_F(MigrateCommand, MediaPathFindsMovedMediaFiles) {
  const fs::path moved = dir_ / "moved media";
  fs::create_directories(moved);
  fs::create_directories(dir_ / "project");
  fs::copy_file(src_ / "omf2_external_media.omf", dir_ / "project" / "omf2_external_media.omf");
  fs::copy_file(src_ / "omf2_external_media_tone.wav", moved / "omf2_external_media_tone.wav");
  fs::copy_file(src_ / "omf2_rgba_full.omf", moved / "omf2_rgba_full.omf");
  struct Case {
    std::string options;
    const char* status;
  } cases[] = {{"", "refused"}, {"--media-path " + q(moved), "ok"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    fs::remove_all(dir_ / "out");
    EXPECT_EQ(omfsrc("migrate -q " + c.options + " project -o out").status, 0);
    const std::vector<json> rows = readRows(dir_ / "out" / "manifest.jsonl");
    ASSERT_EQ(rows.size(), 2u);
    for (const json& row : rows) EXPECT_EQ(row["status"], c.status) << row["reason"];
  }
  EXPECT_EQ(readRows(dir_ / "out" / "manifest.jsonl")[1]["essence_sha256"],
            sha256sum(moved / "omf2_external_media_tone.wav"));
}

TEST_F(MigrateCommand, UsageErrors) {
  for (const char* args : {"migrate archive", "migrate -o out", "migrate --merge out archive",
                           "migrate --plan --resume archive -o out", "migrate --video fast archive -o out",
                           "migrate --compositions resolve archive -o out"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(omfsrc(args).status, 2);
  }
  EXPECT_EQ(omfsrc("migrate missing -o out").status, 1);
  // A source whose name the run keeps for its own files.
  std::ofstream(dir_ / "index.html") << "<p>not OMF</p>\n";
  EXPECT_EQ(omfsrc("migrate index.html -o out").status, 2);
}

// A file name from the disk must stay one word of one command, whatever it holds.
TEST_F(MigrateCommand, PlannedJobsRunThroughGnuParallelAndMerge) {
  if (std::system("parallel --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "GNU parallel is not installed";
  const fs::path hostile = src_ / "nested" / "x'; touch pwned; echo '$(touch pwned2) -rf.omf";
  fs::copy_file(kFixtures / "omf" / "omf2_dv_ntsc.omf", hostile);
  fs::copy_file(kFixtures / "omf" / "omf2_dv_ntsc.omf", src_ / "nested" / "--version");
  ASSERT_EQ(omfsrc("migrate -q -j 3 archive -o single").status, 1);

  const CommandResult plan = omfsrc("migrate --plan archive -o parted");
  ASSERT_EQ(plan.status, 0) << plan.err;
  const std::string jobs = slurp(dir_ / "parted" / "jobs.txt");
  EXPECT_NE(jobs.find("--part 1 "), std::string::npos) << jobs;
  const fs::path tool = fs::path(kCli).parent_path();
  const CommandResult ran = run("PATH=" + q(tool) + ":\"$PATH\" parallel --will-cite -j 3 < parted/jobs.txt");
  EXPECT_EQ(ran.status, 1) << ran.err;  // one job, the cut-short file's, failed
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
  EXPECT_FALSE(fs::exists(dir_ / "pwned2"));
  const CommandResult merged = omfsrc("migrate --merge parted");
  EXPECT_EQ(merged.status, 1) << merged.err;
  EXPECT_EQ(slurp(dir_ / "parted" / "manifest.jsonl"), slurp(dir_ / "single" / "manifest.jsonl"));
  EXPECT_EQ(slurp(dir_ / "parted" / "index.html"), slurp(dir_ / "single" / "index.html"));
  bool hostileOk = false;
  for (const json& row : readRows(dir_ / "parted" / "manifest.jsonl"))
    if (row["source"] == fs::relative(hostile, dir_).string()) hostileOk = row["status"] == "ok";
  EXPECT_TRUE(hostileOk);
}

TEST_F(MigrateCommand, ContactSheetOpensInChromiumWithEveryThumbnail) {
  ASSERT_EQ(omfsrc("migrate -q archive -o out").status, 1);
  const std::string page = slurp(dir_ / "out" / "index.html");
  size_t thumbnails = 0;
  for (size_t at = 0; (at = page.find("<img ", at)) != std::string::npos; ++at) ++thumbnails;
  EXPECT_GT(thumbnails, 45u);
  const char* browsers[] = {"chromium", "chromium-browser"};
  std::string browser;
  for (const char* b : browsers)
    if (std::system(("command -v " + std::string(b) + " >/dev/null 2>&1").c_str()) == 0) browser = b;
  if (browser.empty()) GTEST_SKIP() << "headless Chromium is not installed: the page was not opened";
  const std::string flags = " --headless --no-sandbox --disable-gpu --allow-file-access-from-files "
                            "--virtual-time-budget=5000 --window-size=1400,3000 ";
  const std::string url = "file://" + (dir_ / "out" / "index.html").string();
  const CommandResult dom = run(browser + flags + "--dump-dom " + q(url));
  ASSERT_EQ(dom.status, 0) << dom.err;
  // The page counts its loaded pictures once they have loaded (or failed).
  const std::string expected = "data-loaded=\"" + std::to_string(thumbnails) + " of " + std::to_string(thumbnails) + "\"";
  EXPECT_NE(dom.out.find(expected), std::string::npos) << expected;
  const CommandResult shot = run(browser + flags + "--screenshot=" + q(dir_ / "sheet.png") + " " + q(url));
  EXPECT_EQ(shot.status, 0) << shot.err;
  EXPECT_GT(fs::file_size(dir_ / "sheet.png"), 10000u);
}

}  // namespace
