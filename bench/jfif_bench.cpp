// Two-field JPEG speed: frames per second through a frame source's readFrame
// (toolkit read, second-field bounds, two field decodes, packing into YUY2)
// against plain libjpeg-turbo decoding the same two fields from memory with the
// same settings (no fancy upsampling, no block smoothing, integer DCT, YCbCr
// out), alternating rounds in one run.  Prints both rates and their ratio.
// A third figure, libjpeg's raw planes (raw_data_out: no chroma replication,
// no colour copy, nothing packed), is the floor for our decode, which packs
// those planes into YUY2 as they come: readFrame cannot beat it.
//
//   bench_jfif [rounds]
//
// The media are made on first use in $TMPDIR/omfsrc_jfif_bench: ffmpeg makes
// 720x576 4:2:2 pictures split into 720x288 fields, libjpeg encodes each
// field at quality 90 (h2v1, no colour conversion, AVI1 APP0 with the field
// size, as field-based JPEG media carry it), and the test writer wraps them
// into an OMF file with a frame index.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>  // after <cstdio>: it uses size_t and FILE without including them

#include "frames/frame_context.h"
#include "frames/frame_source.h"
#include "frames/jpeg/jfif_field_decoder.h"
#include "frames/jpeg/jpeg_decompressor.h"
#include "media/media_file.h"
#include "support/omf_writer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 720;
constexpr int kFieldHeight = 288;
constexpr int kFrames = 25;
constexpr int kQuality = 90;

std::vector<uint8_t> readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One planar 4:2:2 field (Y, then Cb, then Cr) as baseline h2v1 JPEG, with the
// 16-byte AVI1 APP0 after SOI carrying the field's size big-endian at 12..15.
std::vector<uint8_t> encodeField(const uint8_t* planes) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&c, &out, &outSize);
  c.image_width = kWidth;
  c.image_height = kFieldHeight;
  c.input_components = 3;
  c.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, JCS_YCbCr);
  c.write_JFIF_header = FALSE;
  c.raw_data_in = TRUE;
  c.comp_info[0].h_samp_factor = 2;
  c.comp_info[0].v_samp_factor = 1;
  c.comp_info[1].h_samp_factor = c.comp_info[1].v_samp_factor = 1;
  c.comp_info[2].h_samp_factor = c.comp_info[2].v_samp_factor = 1;
  c.dct_method = JDCT_ISLOW;
  jpeg_set_quality(&c, kQuality, TRUE);
  jpeg_start_compress(&c, TRUE);
  const uint8_t* y = planes;
  const uint8_t* u = y + kWidth * kFieldHeight;
  const uint8_t* v = u + kWidth / 2 * kFieldHeight;
  JSAMPROW ry[8], ru[8], rv[8];
  JSAMPARRAY rows[3] = {ry, ru, rv};
  for (int line = 0; line < kFieldHeight; line += 8) {
    for (int i = 0; i < 8; ++i) {
      ry[i] = const_cast<uint8_t*>(y + (line + i) * kWidth);
      ru[i] = const_cast<uint8_t*>(u + (line + i) * kWidth / 2);
      rv[i] = const_cast<uint8_t*>(v + (line + i) * kWidth / 2);
    }
    jpeg_write_raw_data(&c, rows, 8);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> plain(out, out + outSize);
  std::free(out);
  // SOI, then the AVI1 segment, then the rest of the encoder's stream.
  const uint32_t total = static_cast<uint32_t>(plain.size() + 18);
  std::vector<uint8_t> field = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'A', 'V', 'I', '1', 1, 0};
  for (int k = 0; k < 2; ++k) {
    for (int s = 24; s >= 0; s -= 8) field.push_back(uint8_t(total >> s));
  }
  field.insert(field.end(), plain.begin() + 2, plain.end());
  return field;
}

struct Media {
  fs::path omf;
  std::vector<std::vector<uint8_t>> fields;  // two per frame
};

Media makeMedia() {
  const fs::path dir = fs::temp_directory_path() / "omfsrc_jfif_bench";
  fs::create_directories(dir);
  const fs::path yuv = dir / "fields.yuv";
  if (!fs::exists(yuv)) {
    const std::string cmd =
        "ffmpeg -nostdin -v error -y -f lavfi -i \"testsrc2=s=720x576:r=25,noise=alls=12:allf=t+u\" "
        "-frames:v " + std::to_string(2 * kFrames) +  // counts output fields
        " -vf \"setfield=tff,separatefields\" -pix_fmt yuv422p -f rawvideo '" + yuv.string() +
        ".tmp' && mv '" + yuv.string() + ".tmp' '" + yuv.string() + "'";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "cannot make %s with ffmpeg\n", yuv.c_str());
      std::exit(1);
    }
  }
  const std::vector<uint8_t> raw = readFile(yuv);
  const size_t fieldBytes = size_t(kWidth) * kFieldHeight * 2;
  if (raw.size() < fieldBytes * 2 * kFrames) {
    std::fprintf(stderr, "short %s\n", yuv.c_str());
    std::exit(1);
  }
  Media m;
  omfsrc::testing::VideoWrapOptions o;
  o.codec = "JFIF";
  o.layout = 1;  // stored value of separate fields
  for (int f = 0; f < 2 * kFrames; ++f) {
    m.fields.push_back(encodeField(raw.data() + f * fieldBytes));
    const fs::path name = dir / ("field" + std::to_string(f) + ".jpg");
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(m.fields.back().data()), m.fields.back().size());
    o.jpegFields.push_back(name);
  }
  m.omf = dir / "jfif_q90.omf";
  omfsrc::testing::writeVideoOmf(m.omf, o);
  return m;
}

// Plain libjpeg: one decompressor, stock memory source, both fields of a frame
// into one set of row buffers.
struct RawDecoder {
  RawDecoder() : rows(kFieldHeight, std::vector<uint8_t>(kWidth * 3)) {
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
  }
  ~RawDecoder() { jpeg_destroy_decompress(&c); }
  void decode(const std::vector<uint8_t>& field) {
    jpeg_mem_src(&c, field.data(), field.size());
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

// Plain libjpeg's raw output: the three planes, eight lines at a time, into
// one iMCU row of buffers that every call overwrites.
struct RawPlanesDecoder {
  RawPlanesDecoder() : y(8, std::vector<uint8_t>(kWidth + 16)), u(8, std::vector<uint8_t>(kWidth / 2 + 16)),
                       v(8, std::vector<uint8_t>(kWidth / 2 + 16)) {
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    for (int i = 0; i < 8; ++i) yRows[i] = y[i].data(), uRows[i] = u[i].data(), vRows[i] = v[i].data();
  }
  ~RawPlanesDecoder() { jpeg_destroy_decompress(&c); }
  void decode(const std::vector<uint8_t>& field) {
    jpeg_mem_src(&c, field.data(), field.size());
    jpeg_read_header(&c, TRUE);
    c.do_block_smoothing = FALSE;
    c.dct_method = JDCT_ISLOW;
    c.out_color_space = JCS_YCbCr;
    c.raw_data_out = TRUE;
    jpeg_start_decompress(&c);
    JSAMPARRAY planes[3] = {yRows, uRows, vRows};
    while (c.output_scanline < c.output_height) jpeg_read_raw_data(&c, planes, 8);
    jpeg_finish_decompress(&c);
  }
  jpeg_decompress_struct c{};
  jpeg_error_mgr err{};
  std::vector<std::vector<uint8_t>> y, u, v;
  JSAMPROW yRows[8], uRows[8], vRows[8];
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 8;
  Media media = makeMedia();

  omfsrc::MediaFile file;
  if (!file.open(media.omf.string()) || !file.walkFoundMedia()) {
    std::fprintf(stderr, "open failed: %s\n", file.error());
    return 1;
  }
  std::unique_ptr<omfsrc::FrameSource> source = file.openFrameSource(file.defaultSelection());
  if (!source->open()) {
    std::fprintf(stderr, "prepare failed: %s\n", source->error());
    return 1;
  }
  // The source's own decompressor and rows, for the decode-and-pack share.
  omfsrc::FrameContext& context = *omfsrc::frameContextOf(*source);
  std::vector<uint8_t> picture(source->pictureByteSize());
  RawDecoder raw;
  RawPlanesDecoder rawPlanes;

  // The same frames already in memory, for the decode-and-pack share alone.
  std::vector<std::vector<uint8_t>> frameBytes;
  std::vector<omfsrc::JfifFieldRegions> regions;
  for (int n = 0; n < kFrames; ++n) {
    std::vector<uint8_t> frame = media.fields[2 * n];
    frame.insert(frame.end(), media.fields[2 * n + 1].begin(), media.fields[2 * n + 1].end());
    omfsrc::FrameIndexEntry e{0, 0, static_cast<uint32_t>(frame.size())};
    e.frameStart = 1;  // not the first frame of the data: no preamble question
    e.frameEnd += 1;
    e.secondFieldStart = omfsrc::secondFieldStart(frame.data(), frame.size(), 1, 2);
    omfsrc::JfifFieldRegions r;
    std::string why;
    if (!omfsrc::jfifFieldRegions(e, 2, frame.data(), frame.size(), r, why)) {
      std::fprintf(stderr, "frame %d: %s\n", n, why.c_str());
      return 1;
    }
    frameBytes.push_back(std::move(frame));
    regions.push_back(r);
  }
  const omfsrc::MediaDescriptor& d = context.descriptor;
  const omfsrc::JfifPictureGeometry geometry{d.StoredWidth,   d.StoredHeight,   d.DisplayWidth,
                                             d.DisplayHeight, d.DisplayYOffset, d.frameLayout,
                                             context.fieldOrder};

  double rawSeconds = 0, pluginSeconds = 0, decodeSeconds = 0, planesSeconds = 0;
  long frames = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    for (int n = 0; n < kFrames; ++n) {
      raw.decode(media.fields[2 * n]);
      raw.decode(media.fields[2 * n + 1]);
    }
    auto t1 = Clock::now();
    for (int n = 0; n < kFrames; ++n) {
      if (!source->readFrame(static_cast<uint32_t>(n), picture.data(), picture.size())) {
        std::fprintf(stderr, "frame %d: %s\n", n, source->error());
        return 1;
      }
    }
    auto t2 = Clock::now();
    for (int n = 0; n < kFrames; ++n) {
      std::string why;
      omfsrc::decodeJfifImages(*context.jpeg, context.rowBuffers, geometry, frameBytes[n].data(),
                               regions[n], picture.data(), picture.size(), why);
    }
    auto t3 = Clock::now();
    for (int n = 0; n < kFrames; ++n) {
      rawPlanes.decode(media.fields[2 * n]);
      rawPlanes.decode(media.fields[2 * n + 1]);
    }
    auto t4 = Clock::now();
    planesSeconds += std::chrono::duration<double>(t4 - t3).count();
    rawSeconds += std::chrono::duration<double>(t1 - t0).count();
    pluginSeconds += std::chrono::duration<double>(t2 - t1).count();
    decodeSeconds += std::chrono::duration<double>(t3 - t2).count();
    frames += kFrames;
  }
  const double rawRate = frames / rawSeconds;
  const double pluginRate = frames / pluginSeconds;
  size_t bytes = 0;
  for (const auto& f : media.fields) bytes += f.size();
  std::printf("two-field JPEG frames, %dx%d fields, quality %d, %zu bytes per frame on average\n",
              kWidth, kFieldHeight, kQuality, bytes / kFrames);
  std::printf("libjpeg-turbo, both fields from memory : %8.1f frames/s\n", rawRate);
  std::printf("readFrame (read, decode, pack to YUY2) : %8.1f frames/s\n", pluginRate);
  std::printf("decode + pack from memory (no read)    : %8.1f frames/s\n", frames / decodeSeconds);
  std::printf("libjpeg-turbo raw planes (the floor)    : %8.1f frames/s\n", frames / planesSeconds);
  std::printf("ratio readFrame / libjpeg              : %8.3f\n", pluginRate / rawRate);
  std::printf("ratio decode + pack / libjpeg          : %8.3f\n", frames / decodeSeconds / rawRate);
  std::printf("ratio readFrame / raw planes           : %8.3f\n", pluginSeconds > 0 ? planesSeconds / pluginSeconds : 0.0);
  return 0;
}
