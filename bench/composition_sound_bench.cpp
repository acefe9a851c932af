// A long composition's sound rendered by CompositionSound: 1,000 clips over
// two hours at 48 kHz on 8 sound tracks, with constant and varying gains,
// crossfades between clips and fades next to fillers, written by the
// test-side OMF writer.  The stereo mix is rendered from start to end in the
// blocks `omfsrc audio --composition` uses, on one core, and the program
// prints its speed as a multiple of real time (CPU time of the render) and
// the process's peak resident set.
//
//   bench_composition_sound [FILE]   (default: $TMPDIR/composition_2h.omf, made once)
//
// The file is written by a child process, so the writer's memory is not in
// the figure: the peak is that of opening and rendering alone.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "composition/composition.h"
#include "conform/composition_sound.h"
#include "media/media_file.h"
#include "support/omf_writer.h"

namespace {

namespace fs = std::filesystem;
namespace tw = omfsrc::testing;

// Every length and position below is counted in samples at this rate, which is also the edit rate
// given to each track slot.
constexpr int kRate = 48000;
constexpr int kTracks = 8;
constexpr int kClipsPerTrack = 125;            // 1,000 clips
// Each clip 57.81 s: with the joins below a track comes to 2 h 0.25 s.
constexpr int64_t kClip = 2774880;
constexpr int64_t kCrossfade = kRate / 2;      // between clips
constexpr int64_t kFiller = kRate;             // every fifth join is a filler
constexpr int64_t kFade = kRate / 4;           // the fades next to it
constexpr int kMedia = 4;
// 2,880,000 samples per media, 105,120 more than a clip, and that margin bounds the start offsets
// chosen in clip().
constexpr int64_t kMediaSamples = 60 * kRate;  // each media 60 s, mono 16-bit

// A WAVE stream: a different tone and a little noise per media.
std::vector<uint8_t> wave(int which) {
  // Two bytes per mono 16-bit sample gives 5,760,000 bytes of data after the 44-byte header.
  const uint32_t bytes = static_cast<uint32_t>(kMediaSamples * 2);
  std::vector<uint8_t> w(44 + bytes);
  auto u32 = [&](size_t at, uint32_t v) { std::memcpy(&w[at], &v, 4); };
  auto u16 = [&](size_t at, uint16_t v) { std::memcpy(&w[at], &v, 2); };
  // The header is the canonical 44-byte PCM one: the RIFF size is the file size minus 8, then a
  // 16-byte fmt chunk (format 1, one channel, byte rate kRate*2, block align 2, 16 bits), then the
  // data chunk size.
  std::memcpy(&w[0], "RIFF", 4);
  u32(4, 36 + bytes);
  std::memcpy(&w[8], "WAVEfmt ", 8);
  u32(16, 16);
  u16(20, 1);
  u16(22, 1);
  u32(24, kRate);
  u32(28, kRate * 2);
  u16(32, 2);
  u16(34, 16);
  std::memcpy(&w[36], "data", 4);
  u32(40, bytes);
  // A different seed per media gives each its own noise, and the update below is a 32-bit linear
  // congruential step that wraps mod 2^32 in uint32_t.
  uint32_t noise = 12345u + static_cast<uint32_t>(which);
  // The tones are 220, 440, 660 and 880 Hz for media 0 to 3.
  const double f = 220.0 * (which + 1);
  for (int64_t n = 0; n < kMediaSamples; ++n) {
    noise = noise * 1664525u + 1013904223u;
    // The noise term (noise >> 16) / 32768 - 1 lies in [-1, 1), so |s| stays at or below 0.45 and
    // lround(s * 32767) fits int16_t.
    const double s = 0.4 * std::sin(2 * M_PI * f * n / kRate) + 0.05 * ((noise >> 16) / 32768.0 - 1.0);
    u16(44 + 2 * static_cast<size_t>(n), static_cast<uint16_t>(static_cast<int16_t>(std::lround(s * 32767))));
  }
  return w;
}

// These helpers build the composition's objects through one writer, and rationalKind, gainDef and
// dissolveDef must be set before clip, constant, varying or crossfade run, because those read the
// fields as they are and component() treats kind 0 as the sound data kind.
struct Parts {
  tw::OmfWriter& w;
  const tw::CompositionContext& ctx;
  uint32_t rationalKind = 0;
  uint32_t gainDef = 0, dissolveDef = 0;

  // A kind of 0 means the context's sound data kind, and the length is written as a 32-bit value.
  uint32_t component(const char* cls, int64_t length, uint32_t kind = 0) {
    const uint32_t o = w.newObject(cls);
    w.setObjRef(o, "OMFI:CPNT:DataKind", kind ? kind : ctx.soundKind);
    w.setInt(o, "OMFI:CPNT:Length", tw::OmfType::Int32, length, "omfi:Length32");
    return o;
  }
  uint32_t effectDef(const char* id) {
    const uint32_t d = w.newObject("EDEF");
    w.setString(d, "OMFI:EDEF:EffectID", id, "omfi:UniqueName");
    return d;
  }
  // Eight bytes: the numerator, then the denominator, each copied in host byte order.
  std::vector<uint8_t> rational(int32_t num, int32_t den) {
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &num, 4);
    std::memcpy(b.data() + 4, &den, 4);
    return b;
  }
  uint32_t constant(int32_t num, int32_t den, int64_t length) {
    const uint32_t v = component("CVAL", length, rationalKind);
    w.setBytes(v, "OMFI:CVAL:Value", "omfi:DataValue", tw::DataSource::bytes(rational(num, den)));
    return v;
  }
  // Each point becomes its own CTLP object tagged with the rational data kind, and the points keep
  // the order given.
  uint32_t varying(const std::vector<std::pair<tw::Rational, tw::Rational>>& points, int64_t length) {
    const uint32_t v = component("VVAL", length, rationalKind);
    w.setIntAs(v, "OMFI:VVAL:Interpolation", "omfi:InterpKind", 4, 2);
    std::vector<uint32_t> list;
    for (const auto& [t, value] : points) {
      const uint32_t p = w.newObject("CTLP");
      w.setRational(p, "OMFI:CTLP:Time", t);
      w.setObjRef(p, "OMFI:CTLP:DataKind", rationalKind);
      w.setBytes(p, "OMFI:CTLP:Value", "omfi:DataValue",
                 tw::DataSource::bytes(rational(value.numerator, value.denominator)));
      list.push_back(p);
    }
    w.setObjRefArray(v, "OMFI:VVAL:PointList", list);
    return v;
  }
  uint32_t slot(int32_t arg, uint32_t value) {
    const uint32_t s = w.newObject("ESLT");
    w.setIntAs(s, "OMFI:ESLT:ArgID", "omfi:ArgIDType", 4, arg);
    w.setObjRef(s, "OMFI:ESLT:ArgValue", value);
    return s;
  }
  // Clip k of a track: its media, where in it, its gain and its own fades.
  uint32_t clip(int track, int k, bool fadeIn, bool fadeOut) {
    const uint32_t c = component("SCLP", kClip);
    // (track + k) % 4 rotates through the four media, so consecutive clips on a track, and the
    // same k on neighbouring tracks, read different media.
    w.setUid(c, "OMFI:SCLP:SourceID", ctx.masterMobIds[static_cast<size_t>((track + k) % kMedia)]);
    w.setInt(c, "OMFI:SCLP:SourceTrackID", tw::OmfType::UInt32, 1);
    // Taking the offset modulo 105,120 keeps start + kClip inside the 2,880,000-sample media; for
    // example, clip 3 of track 1 starts at 3*7919 + 1013 = 24,770.
    w.setInt(c, "OMFI:SCLP:StartTime", tw::OmfType::Int32, (k * 7919 + track * 1013) % (kMediaSamples - kClip),
             "omfi:Position32");
    const int type = 1 + (k + track) % 3;  // linear amplitude, power, dB
    if (fadeIn) {
      w.setInt(c, "OMFI:SCLP:FadeInLength", tw::OmfType::Int32, kFade, "omfi:Length32");
      w.setIntAs(c, "OMFI:SCLP:FadeInType", "omfi:FadeType", 4, type);
    }
    if (fadeOut) {
      w.setInt(c, "OMFI:SCLP:FadeOutLength", tw::OmfType::Int32, kFade, "omfi:Length32");
      w.setIntAs(c, "OMFI:SCLP:FadeOutType", "omfi:FadeType", 4, type);
    }
    // Even clips get the constant gain (3 + k%5)/8, from 3/8 to 7/8 (k = 0 gives 3/8, k = 6 gives
    // 4/8), and odd clips get a varying gain through 1/2, 1 and 1/4 at times 0, 1/3 and 1.
    const uint32_t level = k % 2 == 0
                               ? constant(3 + k % 5, 8, kClip)
                               : varying({{{0, 1}, {1, 2}}, {{1, 3}, {1, 1}}, {{1, 1}, {1, 4}}}, kClip);
    // The clip is returned wrapped in a gain effect, with slot -1 holding the source clip and slot
    // 1 the level, so the sequence holds the effect rather than the SCLP.
    const uint32_t gain = component("EFFE", kClip);
    w.setObjRef(gain, "OMFI:EFFE:EffectKind", gainDef);
    w.setObjRefArray(gain, "OMFI:EFFE:EffectSlots", {slot(-1, c), slot(1, level)});
    return gain;
  }
  // The dissolve effect carries only its kind and no slots, and the cut point sits at 12,000 of
  // the transition's 24,000 samples.
  uint32_t crossfade() {
    const uint32_t effect = component("EFFE", kCrossfade);
    w.setObjRef(effect, "OMFI:EFFE:EffectKind", dissolveDef);
    const uint32_t t = component("TRAN", kCrossfade);
    w.setInt(t, "OMFI:TRAN:CutPoint", tw::OmfType::Int32, kCrossfade / 2, "omfi:Position32");
    w.setObjRef(t, "OMFI:TRAN:Effect", effect);
    return t;
  }
  uint32_t track(int n) {
    std::vector<uint32_t> parts;
    int64_t length = 0;
    for (int k = 0; k < kClipsPerTrack; ++k) {
      // A filler takes the join before clips 5, 10, … 120, so those clips fade in and clips 4, 9,
      // … 119 fade out; clip 124 never fades out, because no join follows it.
      const bool gapBefore = k > 0 && k % 5 == 0, gapAfter = k + 1 < kClipsPerTrack && (k + 1) % 5 == 0;
      if (k > 0) {
        if (gapBefore) {
          parts.push_back(component("FILL", kFiller));
          length += kFiller;
        } else {
          parts.push_back(crossfade());
          // A transition overlaps the clips on both sides, so it shortens the sequence instead of
          // adding to it.
          length -= kCrossfade;
        }
      }
      parts.push_back(clip(n, k, gapBefore, gapAfter));
      length += kClip;
    }
    // Each track is 125 × 2,774,880 + 24 × 48,000 − 100 × 24,000 = 345,612,000 samples, which is
    // 7,200.25 s.
    const uint32_t seq = component("SEQU", length);
    w.setObjRefArray(seq, "OMFI:SEQU:Components", parts);
    const uint32_t slot = w.newObject("MSLT");
    w.setRational(slot, "OMFI:MSLT:EditRate", {kRate, 1});
    w.setObjRef(slot, "OMFI:MSLT:Segment", seq);
    const uint32_t desc = w.newObject("TRKD");
    // Track IDs run from 1 to 8, named A1 to A8.
    w.setInt(desc, "OMFI:TRKD:TrackID", tw::OmfType::UInt32, static_cast<uint32_t>(n + 1));
    char name[16];
    std::snprintf(name, sizeof name, "A%d", n + 1);
    w.setString(desc, "OMFI:TRKD:TrackName", name);
    w.setObjRef(slot, "OMFI:MSLT:TrackDesc", desc);
    return slot;
  }
};

void writeComposition(const fs::path& file) {
  tw::OmfFileSpec layout;
  for (int m = 0; m < kMedia; ++m) {
    tw::MediaSpec s;
    s.dataClass = tw::DataClass::WAVE;
    s.descriptor.SampleRate = tw::Rational{kRate, 1};
    s.descriptor.Length = kMediaSamples;
    s.data = tw::DataSource::bytes(wave(m));
    s.name = "sound" + std::to_string(m + 1);
    layout.media.push_back(std::move(s));
  }
  // Receives the writer and a context carrying the sound data kind and the media's master mob ids;
  // the data kind and effect definitions are made first because the tracks refer to them.
  layout.compositions = [](tw::OmfWriter& w, const tw::CompositionContext& ctx) {
    Parts p{w, ctx};
    p.rationalKind = w.newObject("DDEF");
    w.setString(p.rationalKind, "OMFI:DDEF:DataKindID", "omfi:data:Rational", "omfi:UniqueName");
    p.gainDef = p.effectDef("omfi:effect:MonoAudioGain");
    p.dissolveDef = p.effectDef("omfi:effect:MonoAudioDissolve");
    std::vector<uint32_t> slots;
    for (int t = 0; t < kTracks; ++t) slots.push_back(p.track(t));
    const uint32_t mob = w.newObject("CMOB");
    w.setString(mob, "OMFI:MOBJ:Name", "Two hours");
    w.setUid(mob, "OMFI:MOBJ:MobID", tw::Uid{42, 2, 1000});
    w.setObjRefArray(mob, "OMFI:MOBJ:Slots", slots);
    return std::vector<uint32_t>{mob};
  };
  // Writing under a .part name and renaming only after writeOmf returns leaves nothing at the
  // final path if writing fails, so main's exists check writes it again on the next run.
  const fs::path part = file.string() + ".part";
  tw::writeOmf(part, layout);
  fs::rename(part, file);
}

double cpuSeconds() {
  timespec t{};
  // This is CPU time of the whole process, so time spent waiting on a busy machine is not counted.
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp, and a file named on the command line is used as
  // given and written only if it is absent.
  const fs::path file = argc > 1 ? fs::path(argv[1]) : fs::path(tmp && *tmp ? tmp : "/tmp") / "composition_2h.omf";
  if (!fs::exists(file)) {
    std::fprintf(stderr, "bench_composition_sound: writing %s\n", file.c_str());
    // Flushed before fork so the child does not inherit this line in its buffer and print it a
    // second time.
    std::fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
      try {
        writeComposition(file);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_composition_sound: %s\n", e.what());
        // _exit skips atexit handlers and the flushing of the copied stdio buffers, and an
        // exception becomes exit status 1.
        _exit(1);
      }
      _exit(0);
    }
    int status = 0;
    // A failed fork, a failed wait, death by signal or a nonzero status all stop the program
    // before it opens the file.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "bench_composition_sound: cannot write %s\n", file.c_str());
      return 1;
    }
  }

  // The open-and-plan figure covers opening the file, reading the compositions, counting clips and
  // CompositionSound::open.
  const double openStart = cpuSeconds();
  omfsrc::MediaFile media;
  if (omfsrc::Status opened = media.open(file.string()); !opened) {
    std::fprintf(stderr, "bench_composition_sound: %s: %s\n", file.c_str(), opened.error().message.c_str());
    return 1;
  }
  auto set = omfsrc::composition::readCompositions(media.reader().omfFile, media.catalogue());
  const omfsrc::composition::Composition* comp = set ? set->find(1) : nullptr;
  if (comp == nullptr) {
    std::fprintf(stderr, "bench_composition_sound: %s: no composition 1\n", file.c_str());
    return 1;
  }
  std::size_t clips = 0;
  for (const auto& t : comp->tracks)
    for (const auto& it : t.items) clips += it.kind == omfsrc::composition::ItemKind::Clip ? 1 : 0;
  auto sound = omfsrc::conform::CompositionSound::open(media, *comp);
  if (!sound) {
    std::fprintf(stderr, "bench_composition_sound: %s\n", sound.error().message.c_str());
    return 1;
  }
  omfsrc::conform::CompositionSound& s = **sound;
  const double openCpu = cpuSeconds() - openStart;

  // Each block is 65,536 frames of two interleaved floats; a 345,612,000-sample mix takes 5,274
  // calls, the last of them 40,672 frames.
  constexpr int64_t kBlock = 1 << 16;
  std::vector<float> block(2 * kBlock);
  double checksum = 0;
  const double start = cpuSeconds();
  for (int64_t at = 0; at < s.length(); at += kBlock) {
    const int64_t n = std::min(kBlock, s.length() - at);
    if (auto r = s.renderMix(at, n, block.data()); !r) {
      std::fprintf(stderr, "bench_composition_sound: %s\n", r.error().message.c_str());
      return 1;
    }
    // The first and last float of each block go into the printed checksum, so every render's
    // output is used and runs can be compared.
    checksum += block[0] + block[2 * n - 1];
  }
  const double cpu = cpuSeconds() - start;
  rusage usage{};
  // RUSAGE_SELF excludes the writing child, and ru_maxrss is in kilobytes on Linux, hence the
  // division by 1024 for MB.
  getrusage(RUSAGE_SELF, &usage);
  const double seconds = static_cast<double>(s.length()) / s.sampleRate();
  std::printf("composition: %zu clips on %zu sound tracks, %.0f s at %d Hz, %zu notes\n", clips, s.tracks().size(),
              seconds, s.sampleRate(), s.notes().size());
  std::printf("open and plan: %.3f s CPU\n", openCpu);
  std::printf("mix: %.3f s CPU for %.0f s of sound (checksum %.6g)\n", cpu, seconds, checksum);
  // For example, 7,200 s of sound rendered in 72 s of CPU prints 100.0.
  std::printf("ratio mix / real time: %.1f\n", seconds / cpu);
  std::printf("peak resident MB: %.1f\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
