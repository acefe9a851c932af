// RegularFile: what it refuses (and that refusing a FIFO never blocks), the
// descriptor flags it leaves, reads at and past the end, and reads from
// several threads at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/io/regular_file.h"
#include "support/temp_dir.h"

namespace {

using omfsrc::io::RegularFile;
namespace fs = std::filesystem;

const fs::path& tempDir() {
  static const omfsrc::test::TempDir dir("omfsrc_io_test");
  return dir.path();
}

uint8_t patternByte(uint64_t i) { return static_cast<uint8_t>(i * 31 + (i >> 8)); }

fs::path writePattern(const std::string& name, size_t size) {
  fs::path p = tempDir() / name;
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  for (size_t i = 0; i < size; ++i) out.put(static_cast<char>(patternByte(i)));
  return p;
}

// Opens `path` on another thread.  Should the open block (a FIFO opened
// without O_NONBLOCK waits for a writer), the test fails and a writer is
// attached so that the stuck thread can finish instead of hanging the run.
std::unique_ptr<RegularFile> openWithoutHanging(const fs::path& path, std::string* error) {
  auto pending = std::async(std::launch::async, [&] { return RegularFile::open(path.string(), error); });
  if (pending.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
    ADD_FAILURE() << "open(" << path << ") blocked";
    int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    auto file = pending.get();
    if (writer >= 0) ::close(writer);
    return file;
  }
  return pending.get();
}

TEST(RegularFileOpen, RefusesWhatIsNotARegularFileWithAReason) {
  const fs::path fifo = tempDir() / "fifo";
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path unreadable = writePattern("unreadable", 16);
  fs::permissions(unreadable, fs::perms::none);
  const fs::path plain = writePattern("plain", 16);

  struct Case {
    const char* what;
    fs::path path;
    const char* reason;
  };
  std::vector<Case> cases = {
      {"missing file", tempDir() / "missing.omf", "no such file"},
      {"empty path", "", "no such file"},
      {"directory", tempDir(), "is a directory"},
      {"FIFO without a writer", fifo, "not a regular file"},
      {"character device", "/dev/null", "not a regular file"},
      {"path through a file", plain / "x", "a part of the path is not a directory"},
  };
  // Permission bits do not stop root.
  if (::geteuid() != 0) cases.push_back({"unreadable file", unreadable, "permission denied"});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_EQ(openWithoutHanging(c.path, &error), nullptr);
    EXPECT_EQ(error, c.reason);
    EXPECT_EQ(openWithoutHanging(c.path, nullptr), nullptr);  // the reason is optional
  }
}

// The descriptor is close-on-exec and blocking again once the file is known
// to be regular.  Found through /proc, since the descriptor is private.
TEST(RegularFileOpen, DescriptorIsCloseOnExecAndBlocking) {
  const fs::path p = writePattern("flags", 10);
  std::string error;
  auto file = RegularFile::open(p.string(), &error);
  ASSERT_NE(file, nullptr) << error;
  int found = -1;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec) == p) found = std::stoi(e.path().filename().string());
  }
  ASSERT_GE(found, 0);
  EXPECT_NE(::fcntl(found, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(::fcntl(found, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(file->size(), 10u);
}

// Ranges at, across and far past the end, including ones whose end wraps
// around 2^64 if added naively.
TEST(RegularFileRead, RangesAtAndPastTheEnd) {
  constexpr uint64_t kSize = 5000;
  auto file = RegularFile::open(writePattern("reads", kSize).string(), nullptr);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->size(), kSize);
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    uint64_t offset, length;
    bool inside;      // contains() and read()
    size_t someRead;  // readSome()
  };
  const Case cases[] = {
      {0, kSize, true, kSize},
      {1234, 100, true, 100},
      {kSize - 1, 1, true, 1},
      {kSize, 0, true, 0},
      {kSize - 1, 2, false, 1},
      {kSize, 1, false, 0},
      {kSize + 1, 0, false, 0},
      {2, kMax - 1, false, kSize - 2},  // offset + length wraps to 0
      {kMax, 1, false, 0},
      {kMax, 0, false, 0},
      {uint64_t{1} << 63, 16, false, 0},  // beyond any off_t
  };
  std::vector<uint8_t> buf(kSize + 16);
  for (const Case& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + " length " + std::to_string(c.length));
    EXPECT_EQ(file->contains(c.offset, c.length), c.inside);
    const size_t length = static_cast<size_t>(c.length);
    if (c.length <= buf.size()) {
      EXPECT_EQ(file->read(c.offset, buf.data(), length), c.inside);
    }
    std::fill(buf.begin(), buf.end(), 0xEE);
    ASSERT_EQ(file->readSome(c.offset, buf.data(), length), c.someRead);
    for (size_t i = 0; i < c.someRead; ++i) ASSERT_EQ(buf[i], patternByte(c.offset + i)) << i;
    EXPECT_EQ(buf[c.someRead], 0xEE);  // nothing written beyond the count
  }
}

TEST(RegularFileRead, EmptyFileAndAFileThatShrankSinceOpen) {
  auto empty = RegularFile::open(writePattern("empty", 0).string(), nullptr);
  ASSERT_NE(empty, nullptr);
  uint8_t b[8];
  EXPECT_EQ(empty->size(), 0u);
  EXPECT_TRUE(empty->read(0, b, 0));
  EXPECT_FALSE(empty->read(0, b, 1));
  EXPECT_EQ(empty->readSome(0, b, sizeof b), 0u);

  const fs::path p = writePattern("shrinks", 100);
  auto file = RegularFile::open(p.string(), nullptr);
  ASSERT_NE(file, nullptr);
  fs::resize_file(p, 40);
  EXPECT_EQ(file->size(), 100u);
  EXPECT_FALSE(file->read(36, b, 8));            // inside the size at open, past the bytes now there
  EXPECT_EQ(file->readSome(36, b, 8), 4u);       // what remains is delivered
  EXPECT_EQ(file->readSome(60, b, 8), 0u);
  EXPECT_TRUE(file->read(32, b, 8));
  EXPECT_EQ(b[0], patternByte(32));
}

// pread has no shared file position, so one file serves several threads;
// ThreadSanitizer builds check the rest.
TEST(RegularFileRead, SeveralThreadsReadOneFile) {
  constexpr uint64_t kSize = 1 << 20;
  auto file = RegularFile::open(writePattern("threads", kSize).string(), nullptr);
  ASSERT_NE(file, nullptr);
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint8_t> buf(4096);
      uint64_t x = 0x9E3779B97F4A7C15ull * uint64_t(t + 1);
      for (int i = 0; i < 2000; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        uint64_t offset = x % kSize;
        size_t length = static_cast<size_t>(1 + (x >> 40) % buf.size());
        size_t got = file->readSome(offset, buf.data(), length);
        if (got != std::min<uint64_t>(length, kSize - offset)) ++mismatches[size_t(t)];
        for (size_t k = 0; k < got; ++k)
          if (buf[k] != patternByte(offset + k)) ++mismatches[size_t(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(mismatches[size_t(t)], 0) << "thread " << t;
}

}  // namespace
