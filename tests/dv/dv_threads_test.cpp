// Decoders on different threads do not share working state: two threads each
// decode a different stream (625/50 and 525/60, so that a shared picture or
// segment state would mix pictures of different layouts) many times over with
// a decoder of their own, and every frame must equal the single-threaded
// decode. Runs a second time with OMFSRC_CPU=scalar, whose segment parser
// keeps different working state from the fast one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dv/dv_decoder.h"
#include "dv_test_media.h"

namespace omfsrc::dv {
namespace {

struct Stream {
  const char* fixture;
  bool pal;
  std::vector<std::uint8_t> dif;
  std::vector<std::vector<std::uint8_t>> expected;  // single-threaded decode per frame
  std::size_t frameBytes() const { return pal ? kFrameBytes625 : kFrameBytes525; }
  std::size_t pictureBytes() const { return static_cast<std::size_t>(kYuy2Pitch) * (pal ? kHeight625 : kHeight525); }
  int frames() const { return static_cast<int>(dif.size() / frameBytes()); }
};

void decodeFrame(DvDecoder& decoder, const Stream& s, int f, std::vector<std::uint8_t>& scratch,
                 std::vector<std::uint8_t>& out) {
  // A fresh copy each time: the decoder may use the frame as scratch.
  std::memcpy(scratch.data(), s.dif.data() + s.frameBytes() * f, s.frameBytes());
  if (s.pal) decoder.decode625(scratch.data(), out.data());
  else decoder.decode525(scratch.data(), out.data());
}

Stream load(const char* fixture, bool pal) {
  Stream s{fixture, pal, testing::readFile(std::filesystem::path(OMFSRC_FIXTURES_DIR) / "media" / fixture), {}};
  DvDecoder decoder;
  std::vector<std::uint8_t> scratch(s.frameBytes());
  for (int f = 0; f < s.frames(); ++f) {
    s.expected.emplace_back(s.pictureBytes());
    decodeFrame(decoder, s, f, scratch, s.expected.back());
  }
  return s;
}

// What one thread found: frames that differed, and the first of them.
struct Outcome {
  int decoded = 0;
  int wrong = 0;
  std::string first;
};

TEST(DvThreads, ConcurrentDecodersMatchSingleThreaded) {
  const Stream streams[] = {load("dv25_pal_720x576.dif", true), load("dv25_ntsc_720x480.dif", false)};
  for (const Stream& s : streams) {
    ASSERT_GT(s.frames(), 1) << s.fixture;
    // Frames that differ, so that a frame decoded with another's state shows.
    ASSERT_NE(s.expected.front(), s.expected.back()) << s.fixture;
  }
  constexpr int kPasses = 30;  // 150 frames per thread: many segment decodes interleave
  Outcome outcomes[2];
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      const Stream& s = streams[t];
      Outcome& o = outcomes[t];
      DvDecoder decoder;
      std::vector<std::uint8_t> scratch(s.frameBytes()), out(s.pictureBytes());
      for (int pass = 0; pass < kPasses; ++pass)
        for (int f = 0; f < s.frames(); ++f) {
          decodeFrame(decoder, s, f, scratch, out);
          ++o.decoded;
          if (out != s.expected[f] && o.wrong++ == 0)
            o.first = "pass " + std::to_string(pass) + ", frame " + std::to_string(f);
        }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(outcomes[t].decoded, kPasses * streams[t].frames());
    EXPECT_EQ(outcomes[t].wrong, 0) << streams[t].fixture << ": first differing decode at " << outcomes[t].first;
  }
}

}  // namespace
}  // namespace omfsrc::dv
