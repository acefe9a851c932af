// omfsrc info FILE [--json] [--media N] [--order N] [--levels] [--report]
//
// Opens the file as OMFInput does and prints what it serves (size, frame
// count, rate, pixel type) with the codec and every field of the media
// descriptor.  --report writes the structure report into the current
// directory, under the name the plug-in gives it.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "command.h"
#include "json_fields.h"
#include "picture_export.h"
#include "frames/picture_convert.h"
#include "served_media.h"
#include "omf/picture_geometry.h"

namespace omfsrc::cli {
namespace {

struct InfoOptions {
  CommandRequest request;
  bool json = false;
};

// The codec as `omfsrc media` names it (the catalogue's name), so that the
// two commands never disagree; the structure report keeps its own labels.
std::string codecName(ServedMedia& media) {
  const MediaEntry* entry = media.file().catalogue().find(media.selection().index);
  return entry != nullptr && !entry->codec.empty() ? entry->codec : "unknown";
}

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
  ServedMedia media;
  std::string error;
  if (!media.open(o.request, error)) {
    if (o.json) printJsonError(1, error);
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // The walks have written the whole report: a report that could not be
  // created or written is a failure, not a note in the reader's text.
  if (!media.reportWritten(error)) {
    if (o.json) printJsonError(1, error);
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const PictureFormat& format = media.format();
  const omfRational_t rate = media.descriptor().sampleRate;
  // The rate as a frameserver holds it: unsigned.
  const unsigned fpsNum = static_cast<unsigned>(rate.numerator);
  const unsigned fpsDen = static_cast<unsigned>(rate.denominator);
  const std::string codec = codecName(media);
  // The reader's message belongs to the media OMFInput serves (the plug-in
  // reports it as its error text); a media asked for by number has none.
  const std::string readerText = o.request.media == 0 ? media.readerText() : "No Error";
  const auto fields = descriptorFields(media.descriptor());

  if (o.json) {
    nlohmann::ordered_json j;
    j["file"] = media.resolvedPath();
    j["media"] = media.selection().index;
    j["width"] = format.width;
    j["height"] = format.height;
    j["frames"] = media.frameCount();
    j["fps_num"] = fpsNum;
    j["fps_den"] = fpsDen;
    const MediaDescriptor& desc = media.descriptor();
    // As ffprobe writes it (30000/1001), and as the descriptor stores it.
    j["rate"] = rateText(standardRate(rate));
    j["stored_rate"] = rateText(rate);
    j["field_order"] = fieldOrderName(
        y4mInterlacing(media.source().streamFieldOrder(), desc.frameLayout, fieldOrderFor(desc, o.request.order),
                       desc.DisplayHeight));
    const PixelAspect par = pixelAspect(desc.aspectRatio, format.width, format.height);
    j["sample_aspect_ratio"] = ratioText(par.numerator, par.denominator);
    j["display_aspect_ratio"] = ratioText(desc.aspectRatio.numerator, desc.aspectRatio.denominator);
    j["duration"] = durationSeconds(media.frameCount(), rate);
    // The start timecode, only where the file has one (as ffprobe writes it).
    if (const MediaEntry* entry = media.file().catalogue().find(media.selection().index);
        entry != nullptr && entry->timecode)
      j["timecode"] = timecodeText(*entry->timecode);
    // What OMFInput serves, and what the source (and so `frames`) writes.
    j["pixel_type"] = pixelTypeName(hostPixelType(format.pixelType));
    j["native_type"] = pixelTypeName(format.pixelType);
    j["codec"] = codec;
    j["levels_applied"] = media.levelsApplied();
    nlohmann::ordered_json d = nlohmann::ordered_json::object();
    for (const auto& [name, value] : fields) d[name] = value;
    j["descriptor"] = std::move(d);
    j["error_text"] = readerText;
    // Paths and the reader's text hold file bytes: anything that is not UTF-8
    // is replaced rather than allowed to abort the output.
    std::printf("%s\n", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return finishStandardOutput() ? 0 : 1;
  }

  std::printf("file: %s\n", media.resolvedPath().c_str());
  std::printf("media: %d\n", media.selection().index);
  std::printf("size: %ux%u\n", format.width, format.height);
  std::printf("frames: %d\n", media.frameCount());
  const omfRational_t shown = standardRate(rate);
  if (shown.denominator > 0 && shown.numerator > 0)
    std::printf("rate: %s (%.3f fps, stored as %u/%u)\n", rateText(shown).c_str(),
                double(shown.numerator) / shown.denominator, fpsNum, fpsDen);
  else
    std::printf("rate: %u/%u\n", fpsNum, fpsDen);
  if (hostPixelType(format.pixelType) != format.pixelType)
    std::printf("pixel type: %s (stored as %s)\n", pixelTypeName(hostPixelType(format.pixelType)),
                pixelTypeName(format.pixelType));
  else
    std::printf("pixel type: %s\n", pixelTypeName(format.pixelType));
  std::printf("codec: %s\n", codec.c_str());
  std::printf("levels applied: %s\n", media.levelsApplied() ? "yes" : "no");
  std::printf("descriptor:\n");
  for (const auto& [name, value] : fields) {
    if (value.is_object())
      std::printf("  %s: %d/%d\n", name, value["numerator"].get<int>(),
                  value["denominator"].get<int>());
    else
      std::printf("  %s: %s\n", name, value.dump().c_str());
  }
  // Only when there is one.  It can span lines ("\nUnRecognized Codec:
  // X\n"): quoted, as JSON quotes it.
  if (readerText != "No Error")
    std::printf("plug-in message: %s\n",
                nlohmann::json(readerText).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  return finishStandardOutput() ? 0 : 1;
}

const CommandRegistrar registrar{"info", [](CLI::App& app, int& exitCode) {
  auto options = std::make_shared<InfoOptions>();
  CLI::App* cmd = app.add_subcommand("info", "Print the format, codec and descriptor an OMF file serves");
  cmd->add_option("file", options->request.file, "OMF file")->required();
  cmd->add_flag("--json", options->json, "Print JSON");
  addMediaOption(*cmd, options->request.media);
  addOrderOption(*cmd, options->request.order);
  cmd->add_flag("--levels", options->request.levels, "Expand reference levels to full range");
  cmd->add_flag("--report", options->request.report,
                "Write the structure report (<file>_avs_Info.txt) into the current directory");
  cmd->callback([options, &exitCode] { exitCode = runInfo(*options); });
}};

}  // namespace
}  // namespace omfsrc::cli
