// Clips under threads, as frameserver hosts use them: one clip asked for
// frames from two threads, and two clips decoding at the same time on
// different threads, for every codec; and sound: one clip asked for samples
// and frames at once, two sound clips read at once.  Every frame and every
// sample block must equal the one a single thread gets.  Run under
// ThreadSanitizer and AddressSanitizer by CI.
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
using frameserver::VideoInfo;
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

// audio = 0: no sound; N: the clip serves sound media N as well.
Clip openClip(const std::string& file, int audio = 0) {
  Clip c;
  c.host = std::make_unique<MiniHost>();
  c.host->AddFunction(host::kFunctionName, host::kFunctionSignature, host::createOmfInput, nullptr);
  c.clip = c.host->invoke(host::kFunctionName, {(kFixtures + file).c_str()}, {{"audio", audio}}).AsClip();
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
      } catch (...) {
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

// Sound is read in blocks of kSoundBlock sample frames; the last block runs
// past the end, where the clip serves silence.
constexpr int64_t kSoundBlock = 4000;

struct SoundClip {
  std::string file;
  int audio;
};

int64_t soundBlocks(Clip& c) {
  const int64_t samples = c.clip->GetVideoInfo().num_audio_samples;
  return samples / kSoundBlock + 1;
}

std::vector<uint8_t> soundBlock(Clip& c, int64_t block) {
  const VideoInfo& vi = c.clip->GetVideoInfo();
  std::vector<uint8_t> bytes(static_cast<size_t>(kSoundBlock * vi.BytesPerAudioSample()), 0x55);
  c.clip->GetAudio(bytes.data(), block * kSoundBlock, kSoundBlock, c.host.get());
  return bytes;
}

// Every sample block, read by one thread from a clip of its own.
std::vector<std::vector<uint8_t>> soundReference(const SoundClip& s) {
  Clip c = openClip(s.file, s.audio);
  std::vector<std::vector<uint8_t>> blocks;
  for (int64_t b = 0; b < soundBlocks(c); ++b) blocks.push_back(soundBlock(c, b));
  return blocks;
}

// Reads every sample block `rounds` times, forward on even threads and
// backward on odd ones, and counts the blocks that differ from `want`.
void hammerSound(Clip& c, int thread, int rounds, const std::vector<std::vector<uint8_t>>& want,
                 std::atomic<int>& mismatches, std::atomic<int>& failures) {
  const int64_t blocks = soundBlocks(c);
  for (int r = 0; r < rounds; ++r) {
    for (int64_t i = 0; i < blocks; ++i) {
      const int64_t b = thread % 2 == 0 ? i : blocks - 1 - i;
      try {
        if (soundBlock(c, b) != want[static_cast<size_t>(b)]) ++mismatches;
      } catch (...) {
        ++failures;
      }
    }
  }
}

// A clip with picture and sound from one OMF file: the host asks for frames on
// one thread and for samples on another, both reaching the same toolkit file.
TEST(Concurrency, OneClipServesFramesAndSoundOnTwoThreads) {
  const SoundClip s{"omf2_audio_then_jfif.omf", 1};
  const auto wantFrames = reference(s.file);
  const auto wantSound = soundReference(s);
  Clip c = openClip(s.file, s.audio);
  ASSERT_GT(c.frames, 0);
  ASSERT_TRUE(c.clip->GetVideoInfo().HasAudio());
  std::atomic<int> mismatches{0}, failures{0};
  std::thread frames([&] { hammer(c, 0, 3, wantFrames, mismatches, failures); });
  std::thread sound([&] { hammerSound(c, 1, 3, wantSound, mismatches, failures); });
  frames.join();
  sound.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
}

// Two sound clips opened on two threads at once, then each asked for samples
// by two threads: WAVE and AIFF-C streams of one file, and sound from two
// files.
TEST(Concurrency, TwoSoundClipsReadAtTheSameTimeOnTwoThreadsEach) {
  const std::pair<SoundClip, SoundClip> pairs[] = {
      {{"omf2_audio_wave_aifc.omf", 1}, {"omf2_audio_wave_aifc.omf", 3}},
      {{"omf2_audio_wave_aifc.omf", 2}, {"omf2_audio_then_jfif.omf", 1}},
  };
  for (const auto& [a, b] : pairs) {
    SCOPED_TRACE(a.file + " audio=" + std::to_string(a.audio) + " + " + b.file +
                 " audio=" + std::to_string(b.audio));
    const auto wantA = soundReference(a), wantB = soundReference(b);
    std::atomic<int> mismatches{0}, failures{0};
    // Each clip opened on a thread of its own, at the same time as the other.
    {
      std::thread openA([&] {
        Clip c = openClip(a.file, a.audio);
        hammerSound(c, 0, 1, wantA, mismatches, failures);
      });
      std::thread openB([&] {
        Clip c = openClip(b.file, b.audio);
        hammerSound(c, 1, 1, wantB, mismatches, failures);
      });
      openA.join();
      openB.join();
    }
    Clip clipA = openClip(a.file, a.audio), clipB = openClip(b.file, b.audio);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] { hammerSound(clipA, t, 2, wantA, mismatches, failures); });
      threads.emplace_back([&, t] { hammerSound(clipB, t + 1, 2, wantB, mismatches, failures); });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
  }
}

}  // namespace
}  // namespace omfsrc
