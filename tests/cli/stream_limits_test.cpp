// Sizes that a stream claims for itself are held to the descriptor before
// anything is allocated for them: a small file whose headers claim a huge
// picture fails that frame, it does not cost gigabytes.  The tool runs as a
// child and its peak resident memory is taken from wait4's rusage: a guard
// far above what the media needs, not a measurement.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/omf_writer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace omfsrc::testing;

const std::string kOmfsrc = OMFSRC_CLI_PATH;

// The tool's own memory, whatever it serves: under 64 MB, except in a
// sanitizer build, whose shadow memory and quarantine alone take over 100 MB.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kFixedKb = 192 * 1024;
#else
constexpr long kFixedKb = 64 * 1024;
#endif

// Writes MPEG-2 header fields most significant bit first.
class BitWriter {
 public:
  BitWriter& bits(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (used_ == 0) out_.push_back(0);
      if ((value >> i) & 1) out_.back() |= static_cast<uint8_t>(0x80 >> used_);
      used_ = (used_ + 1) % 8;
    }
    return *this;
  }
  BitWriter& startCode(uint8_t code) {
    used_ = 0;
    out_.insert(out_.end(), {0x00, 0x00, 0x01, code});
    return *this;
  }
  std::vector<uint8_t> take() { return std::move(out_); }

 private:
  std::vector<uint8_t> out_;
  int used_ = 0;
};

// One intra picture of a sequence whose header says 176x144 and whose
// extension says 4:4:4 with both size-extension fields 3: the picture it codes
// is 12464x12432 (3 << 12 more each way).  The slice carries a few bytes of
// anything: the headers alone are what a decoder sizes its buffers from.
std::vector<uint8_t> oversizedSequence() {
  BitWriter w;
  w.startCode(0xB3).bits(176, 12).bits(144, 12).bits(1, 4).bits(3, 4);  // 1:1, 25 Hz
  w.bits(0x3FFFF, 18).bits(1, 1).bits(112, 10).bits(0, 1).bits(0, 1).bits(0, 1);
  w.startCode(0xB5).bits(1, 4).bits(0x14, 8).bits(1, 1).bits(3, 2);  // sequence ext, progressive, 4:4:4
  w.bits(3, 2).bits(3, 2).bits(0, 12).bits(1, 1).bits(0, 8).bits(0, 1).bits(0, 2).bits(0, 5);
  w.startCode(0xB8).bits(0, 25).bits(1, 1).bits(0, 1).bits(0, 5);  // GOP, closed
  w.startCode(0x00).bits(0, 10).bits(1, 3).bits(0xFFFF, 16).bits(0, 3);  // I picture
  w.startCode(0xB5).bits(8, 4).bits(0xFFFF, 16).bits(0, 2).bits(3, 2);  // picture coding ext, frame
  w.bits(0, 1).bits(1, 1).bits(0, 1).bits(0, 1).bits(0, 1).bits(0, 1).bits(0, 1).bits(0, 1);
  w.bits(1, 1).bits(0, 1).bits(0, 7);
  w.startCode(0x01).bits(8, 5).bits(0, 1);
  for (int i = 0; i < 64; ++i) w.bits(0x5A, 8);
  std::vector<uint8_t> stream = w.take();
  stream.insert(stream.end(), {0x00, 0x00, 0x01, 0xB7});
  return stream;
}

struct ChildRun {
  int status = -1;
  long maxRssKb = 0;
  std::string err;
};

// Runs the tool with stdout to /dev/null; its exit status, standard error and
// peak resident set.
ChildRun runTool(const std::vector<std::string>& args, const fs::path& errFile) {
  ChildRun result;
  const pid_t pid = fork();
  if (pid == 0) {
    const int devNull = open("/dev/null", O_WRONLY);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (devNull < 0 || err < 0) _exit(127);
    dup2(devNull, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kOmfsrc.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kOmfsrc.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.maxRssKb = usage.ru_maxrss;
  }
  std::ifstream in(errFile);
  result.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return result;
}

class StreamLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kOmfsrc)) << kOmfsrc << " is not built";
    tmp_ = std::make_unique<omfsrc::test::TempDir>("omfsrc_stream_limits");
    dir_ = tmp_->path();
  }
  void TearDown() override { tmp_.reset(); }
  std::unique_ptr<omfsrc::test::TempDir> tmp_;
  fs::path dir_;
};

TEST_F(StreamLimits, Mpeg2SequenceLargerThanTheDescriptorFailsItsFrameInBoundedMemory) {
  for (const OmfRevision revision : {OmfRevision::Rev2, OmfRevision::Rev1}) {
    SCOPED_TRACE(revision == OmfRevision::Rev2 ? "revision 2" : "revision 1");
    VideoWrapOptions o;
    o.codec = "MPG2";
    o.revision = revision;
    o.width = 176;
    o.height = 144;
    o.frames = 1;
    o.data = DataSource::bytes(oversizedSequence());
    const fs::path omf = dir_ / "bomb.omf";
    writeVideoOmf(omf, o);

    const ChildRun run = runTool({"frames", omf.string(), "-o", "-", "--format", "y4m"}, dir_ / "err");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("12464x12432"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("176x144"), std::string::npos) << run.err;
    EXPECT_LT(run.maxRssKb, kFixedKb) << "peak resident memory " << run.maxRssKb << " KiB";
  }
}

// An "AJPG" media whose descriptor claims the largest picture the tool serves
// (8192x8192) over frames of 40 bytes.  The tool holds the one picture it
// writes (128 MiB of YUY2, the descriptor's frame), but the decoder's planes
// and rows for that size (another 400 MB) are never made: the frame fails.
TEST_F(StreamLimits, JpegPictureLargerThanItsBytesCanCodeFailsInBoundedMemory) {
  std::vector<uint8_t> tables = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x84, 0x00};
  tables.insert(tables.end(), 64, 1);
  tables.push_back(0x01);
  tables.insert(tables.end(), 64, 1);
  std::vector<uint8_t> scan(34, 0x00);
  scan.insert(scan.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xD1});
  for (const OmfRevision revision : {OmfRevision::Rev2, OmfRevision::Rev1}) {
    SCOPED_TRACE(revision == OmfRevision::Rev2 ? "revision 2" : "revision 1");
    const bool rev1 = revision != OmfRevision::Rev2;
    MediaSpec m;
    m.dataClass = DataClass::JPEG;
    m.descriptor = CdciDescriptor::typical("AJPG", 8192, 8192, 0, {25, 1}, 2, {15, 328});
    m.descriptor.descriptorClass = "JPED";
    m.descriptor.extraProperties[rev1 ? "OMFI:JPED:QuantizationTables" : "OMFI:JPED:QntznTbl"] = {
        rev1 ? "omfi:VarLenBytes" : "omfi:DataValue", tables};
    std::vector<uint8_t> data = scan;
    data.insert(data.end(), scan.begin(), scan.end());
    m.data = DataSource::bytes(data);
    m.frameIndex = std::vector<uint64_t>{0, scan.size(), data.size()};
    OmfFileSpec layout;
    layout.omf.revision = revision;
    layout.media.push_back(m);
    const fs::path omf = dir_ / "claim.omf";
    writeOmf(omf, layout);

    const ChildRun run =
        runTool({"frames", omf.string(), "-o", "-", "--format", "raw", "--threads", "1"}, dir_ / "err");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("cannot code the stored 8192x8192 picture"), std::string::npos) << run.err;
    const long frameKb = 2L * 8192 * 8192 / 1024;
    EXPECT_LT(run.maxRssKb, frameKb + kFixedKb) << "peak resident memory " << run.maxRssKb << " KiB";
  }
}

}  // namespace
