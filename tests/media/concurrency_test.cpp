// Clips under threads, as frameserver hosts use them: one clip asked for
// frames from two threads, and two clips decoding at the same time on
// different threads, for every codec.  Every frame must equal the one a
// single thread gets.  Run under ThreadSanitizer and AddressSanitizer by CI.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/omf_input_clip.h"
#include "platform/host/mini_host.h"
#include "support/frame_bytes.h"

namespace omfsrc {
namespace {

using frameserver::MiniHost;
using frameserver::PClip;
using frameserver::PVideoFrame;
using test::visibleBytes;

const std::string kFixtures = std::string(OMFSRC_FIXTURES_DIR) + "/omf/";

// One file per codec path (DV twice: the two systems have separate tables).
const char* const kFiles[] = {
    "omf2_aunc_pal_fields.omf", "omf2_jfif_pal_fields.omf", "omf2_dv_pal.omf",
    "omf2_dv_ntsc.omf",         "omf2_mpg2_imx_pal.omf",    "omf2_mpg2_longgop_pal.omf",
};

struct Clip {
  std::unique_ptr<MiniHost> host;
  PClip clip;
  int frames = 0;
  bool planar = false;
};

Clip openClip(const std::string& file) {
  Clip c;
  c.host = std::make_unique<MiniHost>();
  c.host->AddFunction(host::kFunctionName, host::kFunctionSignature, host::createOmfInput, nullptr);
  c.clip = c.host->invoke(host::kFunctionName, {kFixtures + file}).AsClip();
  c.frames = c.clip->GetVideoInfo().num_frames;
  c.planar = c.clip->GetVideoInfo().IsPlanar();
  return c;
}

// Every frame, read by one thread from a clip of its own.
std::vector<std::vector<uint8_t>> reference(const std::string& file) {
  Clip c = openClip(file);
  std::vector<std::vector<uint8_t>> frames;
  for (int n = 0; n < c.frames; ++n) frames.push_back(visibleBytes(c.host->getFrame(c.clip, n), c.planar));
  return frames;
}

// Reads every frame `rounds` times, each thread in its own order (forward,
// backward, or striding), and counts the frames that differ from `want`.
// Frames are kept until the end, so a frame that another request freed or
// rewrote shows up as a difference or as a sanitizer report.
void hammer(Clip& c, int thread, int rounds, const std::vector<std::vector<uint8_t>>& want,
            std::atomic<int>& mismatches, std::atomic<int>& failures) {
  std::vector<std::pair<int, PVideoFrame>> kept;
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < c.frames; ++i) {
      const int n = thread % 2 == 0 ? i : (thread == 1 ? c.frames - 1 - i : (i * 7 + r) % c.frames);
      try {
        kept.emplace_back(n, c.clip->GetFrame(n, c.host.get()));
      } catch (const std::exception&) {
        ++failures;
      }
    }
  }
  for (const auto& [n, frame] : kept)
    if (visibleBytes(frame, c.planar) != want[static_cast<size_t>(n)]) ++mismatches;
}

TEST(Concurrency, OneClipServesTwoThreads) {
  for (const char* file : kFiles) {
    SCOPED_TRACE(file);
    const auto want = reference(file);
    Clip c = openClip(file);
    std::atomic<int> mismatches{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
      threads.emplace_back([&, t] { hammer(c, t, 2, want, mismatches, failures); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
  }
}

TEST(Concurrency, TwoClipsDecodeAtTheSameTimeOnTwoThreadsEach) {
  // Pairs of different files (and one pair of the same file) so that clips of
  // one codec and of two codecs overlap.
  const std::pair<const char*, const char*> pairs[] = {
      {"omf2_dv_pal.omf", "omf2_dv_ntsc.omf"},
      {"omf2_dv_pal.omf", "omf2_dv_pal.omf"},
      {"omf2_jfif_pal_fields.omf", "omf2_mpg2_imx_pal.omf"},
      {"omf2_aunc_pal_fields.omf", "omf2_mpg2_longgop_pal.omf"},
      {"omf2_jfif_pal_fields.omf", "omf2_dv_ntsc.omf"},
  };
  for (const auto& [a, b] : pairs) {
    SCOPED_TRACE(std::string(a) + " + " + b);
    const auto wantA = reference(a), wantB = reference(b);
    Clip clipA = openClip(a), clipB = openClip(b);
    std::atomic<int> mismatches{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] { hammer(clipA, t, 2, wantA, mismatches, failures); });
      threads.emplace_back([&, t] { hammer(clipB, t + 1, 2, wantB, mismatches, failures); });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
  }
}

}  // namespace
}  // namespace omfsrc
