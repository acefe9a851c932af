// MPEG-2 speed: IMX frames served through a frame source (readFrame, sequential
// and random order: the kept decoder reset, a seek and one frame's bytes per
// request, plus the YV12 copy) against libmpeg2 decoding the same stream
// front to back with one decoder (no copy), in alternating rounds of one run.
// Both use the same (pinned) libmpeg2 routines.  Then the same for the
// reference writer's long-GOP file, where a request in order goes on with the
// kept decoder and a random one decodes every reference picture its frame
// depends on, and for a 600-frame long-GOP stream (GOP 12, 2 B frames), on
// which the one scan of the stream for its index weighs what it does on real
// media rather than on 25 frames.  Prints frames per second and the ratios to
// the sequential libmpeg2 decode, for the reads alone and with the file's
// opening (the index scan is part of the first read).
//
//   bench_mpeg2 [frames] [rounds] [long-GOP stream, its OMF file, frames]
//                                      (defaults 300, 3 and the fixtures)
//
// The streams (the reference IMX recipe: 720x608 4:2:2 intra, 250,000 bytes a
// frame; the long-GOP one: 720x576 4:2:0) and their OMF files are made with
// ffmpeg and our test writer into $TMPDIR/omfsrc_mpeg2_bench on first use.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <mpeg2dec/mpeg2.h>
}

#include "frames/frame_source.h"
#include "frames/mpeg2/mpeg2_frame_decoder.h"
#include "media/media_file.h"
#include "support/omf_writer.h"

namespace {

namespace fs = std::filesystem;

// Thread CPU time: the machine may be shared, and time spent preempted is not
// the decoder's.  Everything here runs on one thread.
double cpuNow() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

struct Media {
  fs::path stream, omf;
};

Media makeMedia(int frames) {
  const fs::path dir = fs::temp_directory_path() / "omfsrc_mpeg2_bench";
  fs::create_directories(dir);
  Media m{dir / ("imx_" + std::to_string(frames) + ".m2v"), dir / ("imx_" + std::to_string(frames) + ".omf")};
  if (!fs::exists(m.stream)) {
    const std::string command =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
        "\"testsrc2=s=720x576:r=25,noise=alls=12:allf=t+u\" -frames:v " + std::to_string(frames) +
        " -vf \"pad=720:608:0:32:black,setfield=tff,format=yuv422p\" -aspect 4:3 -c:v mpeg2video "
        "-g 1 -bf 0 -profile:v 0 -level:v 5 -flags +ildct+ilme -top 1 -intra_vlc 1 "
        "-non_linear_quant 1 -dc 10 -qmin 1 -qmax 12 -b:v 50M -minrate 50M -maxrate 50M "
        "-bufsize 2000000 -rc_init_occupancy 2000000 -f mpeg2video '" + m.stream.string() + "'";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "ffmpeg failed: %s\n", command.c_str());
      std::exit(1);
    }
  }
  if (!fs::exists(m.omf)) {
    omfsrc::testing::VideoWrapOptions o;
    o.codec = "MPG2";
    o.width = 720;
    o.height = 304;
    o.layout = 1;
    o.data = omfsrc::testing::DataSource::file(m.stream);
    o.frameSize = 250000;
    omfsrc::testing::MediaSpec media = omfsrc::testing::videoMedia(o);
    media.descriptor.DisplayHeight = 288;
    media.descriptor.DisplayYOffset = 16;
    omfsrc::testing::OmfFileSpec fileSpec;
    fileSpec.media.push_back(media);
    omfsrc::testing::writeOmf(m.omf, fileSpec);
  }
  return m;
}

// 600 frames of 720x576 4:2:0, GOP 12 with 2 B frames, wrapped as MPG2 (no
// constant frame size: frames come from the index).
Media makeLongGop(int frames) {
  const fs::path dir = fs::temp_directory_path() / "omfsrc_mpeg2_bench";
  fs::create_directories(dir);
  const std::string name = "longgop_" + std::to_string(frames);
  Media m{dir / (name + ".m2v"), dir / (name + ".omf")};
  if (!fs::exists(m.stream)) {
    const std::string command =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
        "\"testsrc2=s=720x576:r=25,noise=alls=12:allf=t+u\" -frames:v " + std::to_string(frames) +
        " -vf \"setfield=tff,format=yuv420p\" -aspect 4:3 -c:v mpeg2video -g 12 -bf 2 "
        "-flags +ildct+ilme -top 1 -b:v 6M -maxrate 8M -bufsize 1835008 -f mpeg2video '" +
        m.stream.string() + "'";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "ffmpeg failed: %s\n", command.c_str());
      std::exit(1);
    }
  }
  if (!fs::exists(m.omf)) {
    omfsrc::testing::VideoWrapOptions o;
    o.codec = "MPG2";
    o.data = omfsrc::testing::DataSource::file(m.stream);
    o.frames = frames;
    omfsrc::testing::writeVideoOmf(m.omf, o);
  }
  return m;
}

// libmpeg2 front to back, 4096-byte reads from the file: frames per second.
double libmpeg2Sequential(const fs::path& stream, int expectedFrames) {
  std::FILE* f = std::fopen(stream.c_str(), "rb");
  if (!f) std::exit(1);
  const double t0 = cpuNow();
  omfsrc::Mpeg2DecoderPtr decoder = omfsrc::createMpeg2Decoder();
  const mpeg2_info_t* info = mpeg2_info(decoder.get());
  static uint8_t end[4] = {0, 0, 1, 0xB7};
  uint8_t buffer[4096];
  bool ended = false;
  int frames = 0;
  for (;;) {
    const mpeg2_state_t state = mpeg2_parse(decoder.get());
    if (state == STATE_BUFFER) {
      const size_t got = std::fread(buffer, 1, sizeof buffer, f);
      if (got > 0) {
        mpeg2_buffer(decoder.get(), buffer, buffer + got);
      } else if (!ended) {
        mpeg2_buffer(decoder.get(), end, end + 4);
        ended = true;
      } else {
        break;
      }
    } else if ((state == STATE_SLICE || state == STATE_END) && info->display_fbuf) {
      ++frames;
    }
  }
  const double t = cpuNow() - t0;
  std::fclose(f);
  if (frames != expectedFrames) std::fprintf(stderr, "libmpeg2 decoded %d frames\n", frames);
  return frames / t;
}

struct SourceFigures {
  double withOpen = 0;  // frames per second, opening the file and preparing the source included
  double reads = 0;     // readFrame calls only
};

SourceFigures sourceRun(const fs::path& omf, const std::vector<uint32_t>& order) {
  const double t0 = cpuNow();
  omfsrc::MediaFile file;
  if (!file.open(omf.string()) || !file.walkFoundMedia()) {
    std::fprintf(stderr, "open failed: %s\n", file.error());
    std::exit(1);
  }
  std::unique_ptr<omfsrc::FrameSource> source = file.openFrameSource(file.defaultSelection());
  if (!source->open()) {
    std::fprintf(stderr, "prepare failed: %s\n", source->error());
    std::exit(1);
  }
  std::vector<uint8_t> picture(source->pictureByteSize());
  const double t1 = cpuNow();
  for (uint32_t n : order) {
    if (!source->readFrame(n, picture.data(), picture.size())) {
      std::fprintf(stderr, "frame %u: %s\n", n, source->error());
      std::exit(1);
    }
  }
  const double t2 = cpuNow();
  return {order.size() / (t2 - t0), order.size() / (t2 - t1)};
}

void keepBest(SourceFigures& best, const SourceFigures& run) {
  best.withOpen = std::max(best.withOpen, run.withOpen);
  best.reads = std::max(best.reads, run.reads);
}

void printSource(const char* what, const SourceFigures& f, double base) {
  std::printf("  %-34s %7.1f fps  (%.2fx); with open and prepare %7.1f fps  (%.2fx)\n", what,
              f.reads, f.reads / base, f.withOpen, f.withOpen / base);
}

// One stream's figures: libmpeg2's sequential decode, and our source read in
// order and in a shuffled order, each the best of the rounds (the figure least
// disturbed by whatever else runs).
struct StreamFigures {
  double base = 0;
  SourceFigures sequential, random;
};

StreamFigures measure(const fs::path& stream, const fs::path& omf, int frames, int rounds) {
  std::vector<uint32_t> sequential(frames);
  std::iota(sequential.begin(), sequential.end(), 0u);
  std::vector<uint32_t> random = sequential;
  std::shuffle(random.begin(), random.end(), std::mt19937(20261215));
  StreamFigures f;
  for (int r = 0; r < rounds; ++r) {
    f.base = std::max(f.base, libmpeg2Sequential(stream, frames));
    keepBest(f.sequential, sourceRun(omf, sequential));
    keepBest(f.random, sourceRun(omf, random));
  }
  return f;
}

void printStream(const StreamFigures& f) {
  std::printf("  libmpeg2 sequential (one decoder):  %7.1f fps\n", f.base);
  printSource("readFrame sequential:", f.sequential, f.base);
  printSource("readFrame random order:", f.random, f.base);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(2, std::atoi(argv[1])) : 300;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const Media media = makeMedia(frames);
  const StreamFigures imx = measure(media.stream, media.omf, frames, rounds);

  // Long GOP (the reference writer's 25-frame file, or the stream and OMF
  // file given, e.g. scripts/bench.sh's 600 frames): each random request
  // decodes from the I frame its references start at.
  const bool longGopGiven = argc > 5;
  const fs::path longGopStream =
      longGopGiven ? fs::path(argv[3]) : fs::path(OMFSRC_FIXTURES_DIR) / "media/mpeg2_longgop_pal_720x576_420.m2v";
  const fs::path longGopOmf =
      longGopGiven ? fs::path(argv[4]) : fs::path(OMFSRC_FIXTURES_DIR) / "omf/omf2_mpg2_longgop_pal.omf";
  const int gopFrames = longGopGiven ? std::max(2, std::atoi(argv[5])) : 25;
  // The fixture is short: more rounds for a steady figure.
  const StreamFigures gop =
      measure(longGopStream, longGopOmf, gopFrames, longGopGiven ? rounds : 10 * rounds);

  std::printf("MPEG-2 IMX 720x608 4:2:2 intra, %d frames of 250000 bytes, best of %d rounds, CPU time\n",
              frames, rounds);
  std::printf("libmpeg2 accel %#x (pinned)\n", omfsrc::pinMpeg2Acceleration());
  printStream(imx);
  std::printf("MPEG-2 long GOP 720x576 4:2:0 (GOP 12, 2 B frames), %d frames\n", gopFrames);
  printStream(gop);
  // Without a stream given, a 600-frame long GOP of our own as well, so the
  // one-off index scan of the short fixture does not set the figure.
  if (!longGopGiven) {
    constexpr int kLongGopFrames = 600;
    const Media longGop = makeLongGop(kLongGopFrames);
    std::printf("MPEG-2 long GOP 720x576 4:2:0 (GOP 12, 2 B frames), %d frames\n", kLongGopFrames);
    printStream(measure(longGop.stream, longGop.omf, kLongGopFrames, rounds));
  }
  return 0;
}
