// omfsrc snapshot FILE N -o out.png: one frame, pulled through the OMFInput
// plug-in, as an RGB PNG (BT.601, expanded from the descriptor's levels).
#include <CLI/CLI.hpp>
#include <spng.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "frames/picture_export.h"
#include "platform/host/frameserver.h"
#include "support/plugin_clip.h"

namespace omfsrc::cli {
namespace {

using frameserver::PVideoFrame;
using frameserver::VideoInfo;

struct SnapshotOptions {
  std::string file;
  int frame = 0;
  std::string output;
  int order = -1;
};

struct SpngDeleter {
  void operator()(spng_ctx* ctx) const noexcept { spng_ctx_free(ctx); }
};
struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

// Writes 8-bit RGB rows to `path`; false with a message in `error`.
bool writePng(const std::string& path, const std::vector<uint8_t>& rgb, uint32_t width,
              uint32_t height, std::string& error) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    error = "cannot create " + path;
    return false;
  }
  std::unique_ptr<spng_ctx, SpngDeleter> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) {
    error = "cannot create a PNG encoder";
    return false;
  }
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  int rc = spng_set_png_file(ctx.get(), file.get());
  if (rc == 0) rc = spng_set_ihdr(ctx.get(), &ihdr);
  if (rc == 0)
    rc = spng_encode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  if (rc != 0) {
    error = std::string("PNG encoding failed: ") + spng_strerror(rc);
    return false;
  }
  if (std::fflush(file.get()) != 0 || std::ferror(file.get())) {
    error = "write failed: " + path;
    return false;
  }
  return true;
}

int runSnapshot(const SnapshotOptions& o) {
  PluginClip clip;
  std::string error;
  // Levels stay off in the clip: the conversion below expands the stated
  // levels itself, for chroma as well as luma.
  if (!clip.open(o.file, o.order, false, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const VideoInfo& vi = clip.videoInfo();
  if (o.frame < 0 || o.frame >= vi.num_frames) {
    std::fprintf(stderr, "omfsrc snapshot: frame %d is outside the clip (0..%d)\n", o.frame,
                 vi.num_frames - 1);
    return 1;
  }
  if (!vi.IsYUY2() && !vi.IsYV12()) {
    std::fprintf(stderr, "omfsrc snapshot: the clip is not YUV (unrecognised codec)\n");
    return 1;
  }
  PVideoFrame frame;
  if (!clip.getFrame(o.frame, frame, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // The picture as the reader serves it, rows back to back (YV12: Y, V, U).
  std::vector<uint8_t> served;
  auto plane = [&](int which) {
    const uint8_t* p = frame->GetReadPtr(which);
    for (int r = 0; r < frame->GetHeight(which); ++r)
      served.insert(served.end(), p + size_t(r) * frame->GetPitch(which),
                    p + size_t(r) * frame->GetPitch(which) + frame->GetRowSize(which));
  };
  plane(0);
  if (vi.IsYV12()) {
    plane(frameserver::PLANAR_V);
    plane(frameserver::PLANAR_U);
  }

  const MediaFacts& facts = clip.facts();
  VideoLevels levels;
  if (facts.whiteReferenceLevel > facts.blackReferenceLevel) {
    levels.black = facts.blackReferenceLevel;
    levels.white = facts.whiteReferenceLevel;
    levels.colorRange = facts.colorRange;
  }
  std::vector<uint8_t> rgb(size_t(vi.width) * vi.height * 3);
  if (vi.IsYV12())
    yv12ToRgb(served.data(), vi.width, vi.height, levels, rgb.data());
  else
    yuy2ToRgb(served.data(), vi.width, vi.height, levels, rgb.data());
  if (!writePng(o.output, rgb, vi.width, vi.height, error)) {
    std::fprintf(stderr, "omfsrc snapshot: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

const CommandRegistrar registrar("snapshot", [](CLI::App& app, int& exitCode) {
  auto options = std::make_shared<SnapshotOptions>();
  CLI::App* cmd = app.add_subcommand("snapshot", "Write one frame of an OMF file as an RGB PNG");
  cmd->add_option("FILE", options->file, "OMF file")->required();
  cmd->add_option("N", options->frame, "Frame number")->required()->check(CLI::NonNegativeNumber);
  cmd->add_option("-o,--output", options->output, "PNG file to write")->required();
  cmd->add_option("--order", options->order, "Field order: 1 first field on top, 0 at the bottom, -1 automatic");
  cmd->callback([options, &exitCode] { exitCode = runSnapshot(*options); });
});

}  // namespace
}  // namespace omfsrc::cli
