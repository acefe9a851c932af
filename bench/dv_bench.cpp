// DV decoding speed: our decoder to YUY2 against libavcodec's dvvideo
// decoder (one thread, its native planar output) and libdv (YUY2), on the
// same ffmpeg-made streams (PAL 4:2:0 and NTSC 4:1:1, each once with heavy
// motion and noise -- many 2-4-8 blocks -- and once with the motion alone;
// DVCPRO25 PAL 4:1:1 with the heavy motion), alternating rounds in one run.
// Prints frames per second and the ratios.
//
//   bench_dv [rounds] [--cpu=scalar|sse2|avx2] [file.dif ...]
//
// The streams are made with ffmpeg into $TMPDIR/omfsrc_dv_bench on first use.
// Files named on the command line (raw DIF frames, e.g. from `ffmpeg ... -f
// dv`) are measured instead, each as the system its first DIF header declares.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libdv/dv.h>
}

#include "platform/cpu/cpu.h"
#include "dv/dv_decoder.h"

namespace {

// Thread CPU time: the machine may be shared, and time spent preempted is not
// the decoder's. (Single-threaded decoders, so CPU time = work done.)
struct Clock {
  static double now() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
  }
};

struct Stream {
  std::string name;
  omfsrc::dv::DvSystem system;
  std::vector<std::uint8_t> data;
  bool pal() const { return system != omfsrc::dv::DvSystem::Dv525_411; }
  std::size_t frameBytes() const { return omfsrc::dv::frameBytesOf(system); }
  int height() const { return omfsrc::dv::heightOf(system); }
  int frames() const { return static_cast<int>(data.size() / frameBytes()); }
};

std::vector<std::uint8_t> readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// heavy: fast motion plus strong temporal noise (most blocks overflow their
// areas; many 2-4-8 blocks). Otherwise the same motion without noise.
Stream makeStream(const char* name, omfsrc::dv::DvSystem system, bool heavy) {
  const bool pal = system != omfsrc::dv::DvSystem::Dv525_411;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "omfsrc_dv_bench";
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / (std::string(name) + ".dif");
  if (!std::filesystem::exists(file)) {
    const std::string noise = heavy ? (pal ? "noise=alls=24:allf=t," : "noise=alls=16:allf=t,") : "";
    const std::string src =
        pal ? "testsrc2=size=720x576:rate=50,scroll=h=0.013:v=0.007," + noise + "interlace=scan=tff"
            : "testsrc2=size=720x480:rate=60000/1001,scroll=h=0.011:v=0.005," + noise + "interlace=scan=bff";
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i \"" + src +
                            "\" -frames:v 300 -flags +ildct -c:v dvvideo -pix_fmt " +
                            (system == omfsrc::dv::DvSystem::Dv625_420 ? "yuv420p" : "yuv411p") + " -f dv '" +
                            file.string() + ".tmp' && mv '" +
                            file.string() + ".tmp' '" + file.string() + "'";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "cannot make %s with ffmpeg\n", file.c_str());
      std::exit(1);
    }
  }
  return {name, system, readFile(file)};
}

double ours(const Stream& s) {
  std::vector<std::uint8_t> frame(s.frameBytes());
  std::vector<std::uint8_t> out(1440u * s.height());
  omfsrc::dv::DvDecoder decoder;  // made before the clock starts, like libavcodec's context
  const auto t0 = Clock::now();
  for (int f = 0; f < s.frames(); ++f) {
    std::memcpy(frame.data(), s.data.data() + s.frameBytes() * f, s.frameBytes());
    decoder.decode(s.system, frame.data(), out.data());
  }
  return s.frames() / (Clock::now() - t0);
}

double lavc(const Stream& s) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  ctx->width = 720;
  ctx->height = s.height();
  if (avcodec_open2(ctx, codec, nullptr) < 0) std::exit(1);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* pic = av_frame_alloc();
  std::vector<std::uint8_t> frame(s.frameBytes() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  int decoded = 0;
  const auto t0 = Clock::now();
  for (int f = 0; f < s.frames(); ++f) {
    std::memcpy(frame.data(), s.data.data() + s.frameBytes() * f, s.frameBytes());
    pkt->data = frame.data();
    pkt->size = static_cast<int>(s.frameBytes());
    if (avcodec_send_packet(ctx, pkt) < 0) std::exit(1);
    while (avcodec_receive_frame(ctx, pic) == 0) ++decoded;
  }
  const double secs = Clock::now() - t0;
  av_frame_free(&pic);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return decoded / secs;
}

double libdv(const Stream& s) {
  dv_decoder_t* d = dv_decoder_new(0, 0, 0);
  d->quality = DV_QUALITY_BEST;
  std::vector<std::uint8_t> out(1440u * s.height());
  std::uint8_t* pixels[3] = {out.data(), nullptr, nullptr};
  int pitches[3] = {1440, 0, 0};
  const auto t0 = Clock::now();
  for (int f = 0; f < s.frames(); ++f) {
    const std::uint8_t* frame = s.data.data() + s.frameBytes() * f;
    dv_parse_header(d, frame);
    dv_decode_full_frame(d, frame, e_dv_color_yuv, pixels, pitches);
  }
  const double secs = Clock::now() - t0;
  dv_decoder_free(d);
  return s.frames() / secs;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--cpu=", 6) == 0) {
      const char* v = argv[i] + 6;
      omfsrc::cpu::setCpuLevel(std::strcmp(v, "scalar") == 0 ? omfsrc::cpu::CpuLevel::Scalar
                              : std::strcmp(v, "sse2") == 0  ? omfsrc::cpu::CpuLevel::Sse2
                                                              : omfsrc::cpu::CpuLevel::Avx2);
    } else if (std::strstr(argv[i], ".dif")) {
      files.push_back(argv[i]);
    } else {
      rounds = std::max(1, std::atoi(argv[i]));
    }
  }
  using omfsrc::dv::DvSystem;
  std::vector<Stream> streams;
  for (const char* f : files) {
    std::vector<std::uint8_t> data = readFile(f);
    if (data.size() < 80) {
      std::fprintf(stderr, "%s: not a DIF stream\n", f);
      return 1;
    }
    const DvSystem system = omfsrc::dv::systemOfDifHeader(data.data());
    streams.push_back({std::filesystem::path(f).stem().string(), system, std::move(data)});
  }
  if (streams.empty()) {
    streams.push_back(makeStream("pal_motion_420", DvSystem::Dv625_420, true));
    streams.push_back(makeStream("ntsc_motion_411", DvSystem::Dv525_411, true));
    streams.push_back(makeStream("pal_clean_420", DvSystem::Dv625_420, false));
    streams.push_back(makeStream("ntsc_clean_411", DvSystem::Dv525_411, false));
    streams.push_back(makeStream("pal_motion_411", DvSystem::Dv625_411, true));
  }
  std::printf("omfsrc DV decoder path: %s; %d rounds, best round reported, frames per second of thread CPU time\n",
              omfsrc::cpu::cpuLevelName(omfsrc::cpu::cpuLevel()), rounds);
  for (const Stream& s : streams) {
    double best[3] = {0, 0, 0};
    for (int r = 0; r < rounds; ++r) {  // alternate, so that load changes hit all three alike
      best[0] = std::max(best[0], ours(s));
      best[1] = std::max(best[1], lavc(s));
      best[2] = std::max(best[2], libdv(s));
    }
    std::printf("%-16s %4d frames  omfsrc %7.1f fps  libavcodec %7.1f fps  libdv %7.1f fps  "
                "omfsrc/libavcodec %.2fx  omfsrc/libdv %.2fx\n",
                s.name.c_str(), s.frames(), best[0], best[1], best[2], best[0] / best[1], best[0] / best[2]);
  }
  return 0;
}
