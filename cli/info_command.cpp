// omfsrc info FILE [--json] [--order N] [--levels] [--report]
//
// Opens the file through the plug-in, as a frameserver would, and prints what
// the clip serves (size, frame count, rate, pixel type) with the codec and
// every field of the media descriptor.  --report has the plug-in write its
// structure report into the current directory.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "command.h"
#include "support/plugin_clip.h"

namespace omfsrc::cli {
namespace {

struct InfoOptions {
  std::string file;
  bool json = false;
  int order = -1;
  bool levels = false;
  bool report = false;
};

// Descriptor fields by the names the structure report prints them under.
std::vector<std::pair<const char*, nlohmann::json>> descriptorFields(const MediaDescriptor& d) {
  auto rational = [](omfRational_t r) {
    return nlohmann::json{{"numerator", r.numerator}, {"denominator", r.denominator}};
  };
  return {
      {"frameLayout", d.frameLayout},
      {"StoredWidth", d.StoredWidth},
      {"StoredHeight", d.StoredHeight},
      {"DisplayWidth", d.DisplayWidth},
      {"DisplayHeight", d.DisplayHeight},
      {"SampledWidth", d.SampledWidth},
      {"SampledHeight", d.SampledHeight},
      {"SampledXOffset", d.SampledXOffset},
      {"SampledYOffset", d.SampledYOffset},
      {"DisplayXOffset", d.DisplayXOffset},
      {"DisplayYOffset", d.DisplayYOffset},
      {"alphaTransparency", d.alphaTransparency},
      {"alignmentFactor", d.alignmentFactor},
      {"aspectRatio", rational(d.aspectRatio)},
      {"sampleRate", rational(d.sampleRate)},
      {"frameCount", d.frameCount},
      {"FrameIndexOffset", d.FrameIndexOffset},
      {"FirstFrameOffset", d.FirstFrameOffset},
      {"componentWidth", d.componentWidth},
      {"horizontalSubsampling", d.horizontalSubsampling},
      {"blackReferenceLevel", d.blackReferenceLevel},
      {"whiteReferenceLevel", d.whiteReferenceLevel},
      {"colorRange", d.colorRange},
      {"paddingBits", d.paddingBits},
      {"videoLineMap0", d.videoLineMap0},
      {"videoLineMap1", d.videoLineMap1},
  };
}

int runInfo(const InfoOptions& o) {
  PluginClip clip;
  std::string error;
  if (!clip.open(o.file, o.order, o.levels, error, o.report)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const frameserver::VideoInfo& vi = clip.videoInfo();
  const MediaFacts& facts = clip.facts();
  const auto fields = descriptorFields(facts.descriptor);

  if (o.json) {
    nlohmann::ordered_json j;
    j["file"] = facts.resolvedPath;
    j["width"] = vi.width;
    j["height"] = vi.height;
    j["frames"] = vi.num_frames;
    j["fps_num"] = vi.fps_numerator;
    j["fps_den"] = vi.fps_denominator;
    j["pixel_type"] = pixelTypeName(vi.pixel_type);
    j["codec"] = codecLabel(facts.codecKind);
    j["levels_applied"] = clip.levelsApplied();
    nlohmann::ordered_json d = nlohmann::ordered_json::object();
    for (const auto& [name, value] : fields) d[name] = value;
    j["descriptor"] = std::move(d);
    j["error_text"] = facts.errorText;
    std::printf("%s\n", j.dump(2).c_str());
    return 0;
  }

  std::printf("file: %s\n", facts.resolvedPath.c_str());
  std::printf("size: %dx%d\n", vi.width, vi.height);
  std::printf("frames: %d\n", vi.num_frames);
  if (vi.fps_denominator != 0)
    std::printf("rate: %u/%u (%.3f fps)\n", vi.fps_numerator, vi.fps_denominator,
                double(vi.fps_numerator) / vi.fps_denominator);
  else
    std::printf("rate: %u/%u\n", vi.fps_numerator, vi.fps_denominator);
  std::printf("pixel type: %s\n", pixelTypeName(vi.pixel_type));
  std::printf("codec: %s\n", codecLabel(facts.codecKind));
  std::printf("levels applied: %s\n", clip.levelsApplied() ? "yes" : "no");
  std::printf("descriptor:\n");
  for (const auto& [name, value] : fields) {
    if (value.is_object())
      std::printf("  %s: %d/%d\n", name, value["numerator"].get<int>(),
                  value["denominator"].get<int>());
    else
      std::printf("  %s: %s\n", name, value.dump().c_str());
  }
  // The reader's message can span lines (e.g. "\nUnRecognized Codec: X\n").
  std::printf("reader message: %s\n", nlohmann::json(facts.errorText).dump().c_str());
  return 0;
}

const CommandRegistrar registrar{"info", [](CLI::App& app, int& exitCode) {
  auto options = std::make_shared<InfoOptions>();
  CLI::App* cmd = app.add_subcommand("info", "Print the format, codec and descriptor an OMF file serves");
  cmd->add_option("file", options->file, "OMF file")->required();
  cmd->add_flag("--json", options->json, "Print JSON");
  cmd->add_option("--order", options->order, "Field order: 1 first stored field on top, 0 below, -1 automatic");
  cmd->add_flag("--levels", options->levels, "Expand reference levels to full range");
  cmd->add_flag("--report", options->report,
                "Write the structure report (<file>_avs_Info.txt) into the current directory");
  cmd->callback([options, &exitCode] { exitCode = runInfo(*options); });
}};

}  // namespace
}  // namespace omfsrc::cli
