// omfsrc dump --json over every fixture: one JSON object that agrees with the
// container (head first, class tags, OMFI: names, positions of known values).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
// Path to the built CLI under the build tree. Each test skips when the binary is absent, so the
// suite still passes before the tool exists.
const fs::path kOmfsrc = fs::path(OMFSRC_BINARY_DIR) / "cli" / "omfsrc";

// Runs the command; gives its exit status and stdout.
int run(const std::string& args, std::string* out) {
  // Both paths are single-quoted so the shell takes each as one word. Stderr goes to /dev/null so
  // that out holds only stdout, which the JSON parse below needs to be whole.
  std::string cmd = "'" + kOmfsrc.string() + "' " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  // Reads stdout in 64 KiB pieces until fread returns 0, appending each piece to out.
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  // pclose returns a wait status. A run that did not exit normally gives -1, as a failed popen
  // does, and -1 never matches the 0 or 1 that the tests expect.
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DumpCommand, JsonForEveryFixture) {
  if (!fs::exists(kOmfsrc)) GTEST_SKIP() << "omfsrc not built";
  int files = 0;
  for (const auto& e : fs::directory_iterator(fs::path(OMFSRC_FIXTURES_DIR) / "omf")) {
    if (e.path().extension() != ".omf") continue;  // media kept beside them (a WAVE file)
    SCOPED_TRACE(e.path().filename().string());
    std::string out;
    ASSERT_EQ(run("dump --json '" + e.path().string() + "'", &out), 0);
    nlohmann::json j = nlohmann::json::parse(out);  // exactly one object, or this throws
    ++files;
    // The revision is told by file name: fixtures named omf2… must report revision 2 and TOC
    // format 2, and all others revision 1 and format 1.
    const bool rev2 = e.path().filename().string().starts_with("omf2");
    EXPECT_EQ(j["toc_format"], rev2 ? 2 : 1);
    EXPECT_EQ(j["revision"], rev2 ? "2" : "1");
    EXPECT_EQ(j["metadata_byte_order"], "little");
    EXPECT_EQ(j["omf_byte_order"], "little");
    const auto& objects = j["objects"];
    ASSERT_FALSE(objects.empty());
    EXPECT_EQ(objects[0]["id"], 1);
    EXPECT_EQ(objects[0]["class"], "HEAD");
    uint64_t last = 0;
    for (const auto& o : objects) {
      // Ids must strictly rise from above 0; last holds the previous object's id.
      EXPECT_GT(o["id"].get<uint64_t>(), last);
      last = o["id"];
      ASSERT_FALSE(o["properties"].empty());
      for (const auto& p : o["properties"]) {
        EXPECT_TRUE(p["name"].get<std::string>().starts_with("OMFI:"));
        EXPECT_GE(p["segments"].get<int>(), 1);
        // A null position marks a value with no bytes in the file body, and such a value must be
        // at most 4 bytes long.
        if (p["position"].is_null()) {
          EXPECT_LE(p["length"].get<uint64_t>(), 4u);
        }
      }
    }
  }
  // 24 .omf fixtures are expected, so adding or removing one means changing this count.
  EXPECT_EQ(files, 24);
}

TEST(DumpCommand, PositionsAndErrors) {
  if (!fs::exists(kOmfsrc)) GTEST_SKIP() << "omfsrc not built";
  std::string out;
  ASSERT_EQ(run("dump --json '" + std::string(OMFSRC_FIXTURES_DIR) + "/omf/omf2_jfif_pal_fields.omf'", &out), 0);
  nlohmann::json j = nlohmann::json::parse(out);
  bool sawData = false, sawIndex = false;
  for (const auto& o : j["objects"]) {
    for (const auto& p : o["properties"]) {
      if (p["name"] == "OMFI:IDAT:ImageData") {
        EXPECT_EQ(o["class"], "JPEG");
        EXPECT_EQ(p["type"], "omfi:DataValue");
        EXPECT_EQ(p["position"], 1117);
        EXPECT_EQ(p["length"], 310851);
        sawData = true;
      }
      if (p["name"] == "OMFI:JPEG:FrameIndex") {
        EXPECT_EQ(p["position"], 311976);
        // Two bytes followed by seven 4-byte entries, the layout fixtures_test reads with entry i
        // at offset 2 + 4*i.
        EXPECT_EQ(p["length"], 2 + 7 * 4);
        sawIndex = true;
      }
    }
  }
  EXPECT_TRUE(sawData && sawIndex);

  std::string tree;
  ASSERT_EQ(run("dump '" + std::string(OMFSRC_FIXTURES_DIR) + "/omf/omf1_dv_pal.omf'", &tree), 0);
  EXPECT_NE(tree.find("object 1 HEAD"), std::string::npos);
  std::string none;
  // A missing file and a file that is not OMF must both exit with 1. Both runs append to none, so
  // its staying empty shows that neither wrote anything to stdout.
  EXPECT_EQ(run("dump /nonexistent.omf", &none), 1);
  EXPECT_EQ(run("dump --json '" + std::string(OMFSRC_FIXTURES_DIR) + "/README.md'", &none), 1);
  EXPECT_TRUE(none.empty());
}

}  // namespace
