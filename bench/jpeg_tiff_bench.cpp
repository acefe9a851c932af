// "JPEG" and TIFF JPEG speed: frames per second through a frame source's
// readFrame (toolkit read of the frame's span, for TIFF the assembled stream,
// decode, packing into YV12 or YUY2) against plain libjpeg-turbo decoding
// the same JPEG data from memory with the same settings (no fancy upsampling,
// no block smoothing, integer DCT, YCbCr out), alternating rounds in one run.
// Prints both rates and their ratio for each media.
//
//   bench_jpeg_tiff [rounds]
//
// The media are made in memory and written to $TMPDIR/omfsrc_jpeg_tiff_bench:
// 720x576 pictures (a gradient with per-pixel noise, so that the scans are as
// busy as camera video), compressed by libjpeg at quality 90: 4:2:0 complete
// images for "JPEG" media (as its writer makes them), 4:2:2 bare scans with
// the IFD's tables for TIFF media.  The plain decode of the TIFF frames takes
// the complete stream each scan was cut from.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>  // after <cstdio>: it uses size_t and FILE without including them

#include "frames/frame_source.h"
#include "frames/jpeg_tiff_reference.h"
#include "media/media_file.h"
#include "support/omf_writer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWidth = 720;
constexpr uint32_t kHeight = 576;
constexpr int kFrames = 25;
constexpr int kQuality = 90;

std::vector<uint8_t> encode(const std::vector<uint8_t>& rgb, int hY, int vY) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&c, &out, &outSize);
  c.image_width = kWidth;
  c.image_height = kHeight;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, JCS_YCbCr);
  c.comp_info[0].h_samp_factor = hY;
  c.comp_info[0].v_samp_factor = vY;
  c.dct_method = JDCT_ISLOW;
  jpeg_set_quality(&c, kQuality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(rgb.data()) + size_t(c.next_scanline) * kWidth * 3;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> jpeg(out, out + outSize);
  std::free(out);
  return jpeg;
}

std::vector<uint8_t> picture(int n) {
  std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
  uint32_t seed = 12345u + uint32_t(n) * 7919u;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t* px = rgb.data() + (size_t(y) * kWidth + x) * 3;
      for (int k = 0; k < 3; ++k) {
        seed = seed * 1664525u + 1013904223u;
        const int noise = int(seed >> 28) - 8;
        const int base = k == 0 ? int(x * 255 / kWidth) : k == 1 ? int(y * 255 / kHeight) : (int(x + y + n * 9) & 0xFF);
        px[k] = uint8_t(std::clamp(base + noise, 0, 255));
      }
    }
  return rgb;
}

struct Bench {
  const char* name;
  fs::path omf;
  std::vector<std::vector<uint8_t>> streams;  // what plain libjpeg decodes
};

// Plain libjpeg: one decompressor, stock memory source, one row buffer set.
struct PlainDecoder {
  PlainDecoder() : rows(kHeight, std::vector<uint8_t>(kWidth * 3)) {
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
  }
  ~PlainDecoder() { jpeg_destroy_decompress(&c); }
  void decode(const std::vector<uint8_t>& jpeg) {
    jpeg_mem_src(&c, jpeg.data(), jpeg.size());
    jpeg_read_header(&c, TRUE);
    c.do_fancy_upsampling = FALSE;
    c.do_block_smoothing = FALSE;
    c.dct_method = JDCT_ISLOW;
    c.out_color_space = JCS_YCbCr;
    jpeg_start_decompress(&c);
    while (c.output_scanline < c.output_height) {
      JSAMPROW row = rows[c.output_scanline].data();
      jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
  }
  jpeg_decompress_struct c{};
  jpeg_error_mgr err{};
  std::vector<std::vector<uint8_t>> rows;
};

int run(const Bench& b, int rounds) {
  omfsrc::MediaFile file;
  file.open(b.omf.string());
  omfsrc::Result<omfsrc::MediaSelection> selection = file.select(1);
  if (!selection) {
    std::fprintf(stderr, "%s: %s\n", b.name, selection.error().message.c_str());
    return 1;
  }
  std::unique_ptr<omfsrc::FrameSource> source = file.openFrameSource(*selection);
  if (!source->prepare()) {
    std::fprintf(stderr, "%s: prepare failed: %s\n", b.name, source->error());
    return 1;
  }
  std::vector<uint8_t> out(source->pictureByteSize());
  PlainDecoder plain;
  double plainSeconds = 0, sourceSeconds = 0;
  long frames = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = Clock::now();
    for (const auto& s : b.streams) plain.decode(s);
    const auto t1 = Clock::now();
    for (uint32_t n = 0; n < b.streams.size(); ++n) {
      if (!source->readFrame(n, out.data(), out.size())) {
        std::fprintf(stderr, "%s frame %u: %s\n", b.name, n, source->error());
        return 1;
      }
    }
    const auto t2 = Clock::now();
    plainSeconds += std::chrono::duration<double>(t1 - t0).count();
    sourceSeconds += std::chrono::duration<double>(t2 - t1).count();
    frames += static_cast<long>(b.streams.size());
  }
  size_t bytes = 0;
  for (const auto& s : b.streams) bytes += s.size();
  std::printf("%s: %ux%u, quality %d, %zu bytes per frame, served as %s\n", b.name, kWidth, kHeight,
              kQuality, bytes / b.streams.size(), omfsrc::pixelTypeName(source->format().pixelType));
  std::printf("  libjpeg-turbo from memory : %8.1f frames/s\n", frames / plainSeconds);
  std::printf("  readFrame                 : %8.1f frames/s\n", frames / sourceSeconds);
  std::printf("  ratio readFrame / libjpeg : %8.3f\n", plainSeconds / sourceSeconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 8;
  const fs::path dir = fs::temp_directory_path() / "omfsrc_jpeg_tiff_bench";
  fs::create_directories(dir);
  using namespace omfsrc::testing;

  Bench jpeg{"\"JPEG\" media (4:2:0 images)", dir / "jpeg.omf", {}};
  Bench tiff{"TIFF JPEG media (4:2:2 bare scans)", dir / "tiff_jpeg.omf", {}};
  std::vector<uint8_t> data;
  std::vector<uint64_t> index = {0};
  omfsrc::test::TiffLayout t;
  t.width = kWidth;
  t.height = kHeight;
  std::vector<omfsrc::test::BaselinePieces> pieces;
  for (int n = 0; n < kFrames; ++n) {
    const std::vector<uint8_t> rgb = picture(n);
    jpeg.streams.push_back(encode(rgb, 2, 2));
    data.insert(data.end(), jpeg.streams.back().begin(), jpeg.streams.back().end());
    index.push_back(data.size());
    tiff.streams.push_back(encode(rgb, 2, 1));
    pieces.push_back(omfsrc::test::splitBaseline(tiff.streams.back()));
    t.frames.push_back(omfsrc::test::storedScan(pieces.back()));
  }
  t.tables = &pieces.front();  // libjpeg's quality-90 tables: the same for every frame

  OmfFileSpec jpegFile;
  MediaSpec m;
  m.dataClass = DataClass::JPEG;
  m.descriptor = CdciDescriptor::typical("JPEG", kWidth, kHeight, 0, {25, 1}, kFrames, {16, 328});
  m.data = DataSource::bytes(data);
  m.frameIndex = index;
  jpegFile.media.push_back(m);
  writeOmf(jpeg.omf, jpegFile);

  OmfFileSpec tiffFile;
  MediaSpec tm;
  tm.dataClass = DataClass::TIFF;
  tm.descriptor.descriptorClass = "TIFD";
  tm.descriptor.Length = kFrames;
  tm.descriptor.SampleRate = Rational{25, 1};
  tm.data = DataSource::bytes(omfsrc::test::buildTiff(t));
  tiffFile.media.push_back(tm);
  writeOmf(tiff.omf, tiffFile);

  return run(jpeg, rounds) != 0 || run(tiff, rounds) != 0 ? 1 : 0;
}
