// MediaFile: every media listed, the default selection and its fallback, and
// catalogue media served by index, on the reference writer's many-media file
// and on a writer-made file that holds RGBA before DV; DVCPRO25 PAL media
// served as 4:1:1.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dv/dv_decoder.h"
#include "omf/omf_test_paths.h"
#include "support/dvcpro_pal_reference.h"
#include "support/omf_writer.h"
#include "support/opened_media.h"

namespace omfsrc {
namespace {

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string media(const std::string& name) {
  return std::string(OMFSRC_FIXTURES_DIR) + "/media/" + name;
}

TEST(MediaFile, ManyMediaFileListsAllFiveAndFallsBackToTheFirstServable) {
  MediaFile file;
  ASSERT_EQ(file.open(testing::fixture("omf2_many_media.omf")), 1) << file.error();
  const MediaCatalogue& c = file.catalogue();
  EXPECT_EQ(c.revision, 2);
  struct Want {
    const char* name;
    MediaKind kind;
    const char* codec;
    uint32_t width, height;
    int64_t frames;
    bool servable;
  };
  const Want want[] = {
      {"RGBA 96x64 file", MediaKind::Picture, "RGBA", 96, 64, 3, true},
      {"CDCI 4:2:2 128x96 file", MediaKind::Picture, "AUNC 4:2:2", 128, 96, 3, true},
      {"JPEG 160x120 file", MediaKind::Picture, "JPEG", 160, 120, 3, true},
      {"WAVE file", MediaKind::Sound, "WAVE", 0, 0, 9600, true},
      {"AIFC file", MediaKind::Sound, "AIFC", 0, 0, 8820, true},
  };
  ASSERT_EQ(c.media.size(), std::size(want));
  for (size_t i = 0; i < c.media.size(); ++i) {
    SCOPED_TRACE(i + 1);
    const MediaEntry& e = c.media[i];
    EXPECT_EQ(e.index, static_cast<int>(i + 1));
    EXPECT_EQ(e.name.substr(0, 4), std::string(want[i].name).substr(0, 4));
    EXPECT_EQ(e.kind, want[i].kind);
    EXPECT_EQ(e.codec, want[i].codec);
    EXPECT_EQ(e.width, want[i].width);
    EXPECT_EQ(e.height, want[i].height);
    EXPECT_EQ(e.frames, want[i].frames);
    EXPECT_EQ(e.servable, want[i].servable) << e.reason;
    EXPECT_EQ(e.location, MediaLocation::Embedded);
    EXPECT_EQ(e.servable, e.reason.empty());
  }

  // The walk picks the RGBA media and the catalogue serves it, with no
  // fallback and no message.
  const MediaSelection chosen = file.defaultSelection();
  EXPECT_FALSE(chosen.fallback);
  EXPECT_EQ(chosen.index, 1);
  EXPECT_EQ(chosen.media.codecKind, CodecRgba);
  EXPECT_STREQ(file.error(), "No Error");

  std::string why;
  MediaSelection other;
  EXPECT_FALSE(file.select(4, other, why));
  EXPECT_EQ(why, "media 4 is sound media (WAVE), not picture media");
  EXPECT_TRUE(file.select(3, other, why)) << why;
  EXPECT_EQ(other.media.codecKind, CodecJpeg);
  EXPECT_FALSE(file.select(6, other, why));
  EXPECT_NE(why.find("does not exist"), std::string::npos) << why;
}

// Media 2 of the many-media file is the UYVY source with each pair swapped
// into YUY2, frame by frame, in any order.
TEST(MediaFile, ManyMediaAuncFramesEqualTheirSource) {
  const std::vector<uint8_t> source = media("uyvy422_128x96_3frames.raw").empty()
                                          ? std::vector<uint8_t>{}
                                          : readFile(media("uyvy422_128x96_3frames.raw"));
  ASSERT_EQ(source.size(), 3u * 128 * 96 * 2);
  for (int index : {2}) {
    SCOPED_TRACE(index);
    auto m = test::openMedia(testing::fixture("omf2_many_media.omf"), -1, index);
    ASSERT_TRUE(m.source) << m.why;
    EXPECT_EQ(m.source->format().width, 128u);
    EXPECT_EQ(m.source->format().height, 96u);
    EXPECT_EQ(m.source->format().pixelType, PixelType::YUY2);
    std::vector<uint8_t> picture(m.pictureByteSize());
    for (uint32_t n : {2u, 0u, 1u}) {
      ASSERT_TRUE(m.readFrame(n, picture.data(), picture.size())) << m.error();
      const uint8_t* src = source.data() + size_t{n} * picture.size();
      for (size_t k = 0; k < picture.size(); k += 2) {
        ASSERT_EQ(picture[k], src[k + 1]) << "frame " << n << " byte " << k;
        ASSERT_EQ(picture[k + 1], src[k]) << "frame " << n << " byte " << k + 1;
      }
    }
  }
}

// A writer-made file whose first media is RGBA without a PixelLayout (so not
// servable) and second DV: the fallback, and media 2 serves the DV frames
// exactly.
TEST(MediaFile, RgbaThenDvServesTheDvMedia) {
  const auto dir = testing::scratchDir("media_file");
  const std::string dif = media("dv25_pal_720x576.dif");
  testing::OmfFileSpec fileSpec;
  fileSpec.omf.revision = testing::OmfRevision::Rev2;

  testing::MediaSpec rgba;
  rgba.descriptor.descriptorClass = "RGBA";
  rgba.descriptor.StoredWidth = 96;
  rgba.descriptor.StoredHeight = 64;
  rgba.descriptor.Length = 1;
  rgba.descriptor.SampleRate = testing::Rational{25, 1};
  rgba.data = testing::DataSource::zeros(96 * 64 * 3);
  rgba.name = "graphics";
  fileSpec.media.push_back(rgba);

  testing::MediaSpec dv;
  dv.descriptor = testing::CdciDescriptor::typical("DV/C", 720, 576, 0, {25, 1}, 5, {23, 336});
  dv.data = testing::DataSource::file(dif);
  dv.name = "dv clip";
  fileSpec.media.push_back(dv);
  const auto path = dir / "rgba_then_dv.omf";
  testing::writeOmf(path, fileSpec);

  MediaFile file;
  ASSERT_EQ(file.open(path.string()), 1) << file.error();
  ASSERT_EQ(file.catalogue().media.size(), 2u);
  EXPECT_EQ(file.catalogue().media[0].codec, "RGBA");
  EXPECT_EQ(file.catalogue().media[1].codec, "DV/C PAL");
  EXPECT_EQ(file.catalogue().media[1].name, "dv clip");
  EXPECT_EQ(file.defaultSelection().index, 2);

  const std::vector<uint8_t> frames = readFile(dif);
  for (int index : {2}) {
    SCOPED_TRACE(index);
    auto m = test::openMedia(path.string(), -1, index);
    ASSERT_TRUE(m.source) << m.why;
    std::vector<uint8_t> picture(m.pictureByteSize()), want(picture.size());
    for (uint32_t n : {4u, 0u, 2u}) {
      ASSERT_TRUE(m.readFrame(n, picture.data(), picture.size())) << m.error();
      std::vector<uint8_t> frame(frames.begin() + n * 144000, frames.begin() + (n + 1) * 144000);
      dv::decodeDvFrame625(frame.data(), want.data());
      ASSERT_EQ(picture, want) << "frame " << n;
    }
  }
  auto refused = test::openMedia(path.string(), -1, 1);
  EXPECT_FALSE(refused.source);
  EXPECT_NE(refused.why.find("RGBA"), std::string::npos) << refused.why;
}

// DVCPRO25 PAL media carry the same "DV/C" descriptor as 4:2:0 PAL DV; the
// first frame's DIF header decides. Served the way OMFInput serves media, as
// 720x576 YUY2, every frame is ffmpeg's decode within the DV fidelity bound,
// in any order. Read as 4:2:0, the same frames score about 20 dB.
TEST(MediaFile, DvcproPalMediaIsServedAs411) {
  const auto dir = testing::scratchDir("media_file");
  const testing::DvcproPalReference ref = testing::makeDvcproPalReference(dir, 4);
  ASSERT_EQ(ref.frames(), 4);
  testing::VideoWrapOptions o;
  o.codec = "DV/C";
  o.data = testing::DataSource::file(ref.dif);
  const auto path = dir / "dvcpro_pal.omf";
  testing::writeVideoOmf(path, o);

  MediaFile file;
  std::string why;
  ASSERT_EQ(file.serve(path.string(), ServeRequest{}, why), ServeResult::Served) << why;
  ASSERT_NE(file.servedSource(), nullptr);
  FrameSource& source = *file.servedSource();
  EXPECT_EQ(source.format().width, 720u);
  EXPECT_EQ(source.format().height, 576u);
  EXPECT_EQ(source.format().pixelType, PixelType::YUY2);
  ASSERT_EQ(source.frameCount(), 4);
  std::vector<uint8_t> picture(source.pictureByteSize());
  ASSERT_EQ(picture.size(), 1440u * 576);
  for (uint32_t n : {2u, 0u, 3u, 1u}) {
    ASSERT_TRUE(source.readFrame(n, picture.data(), picture.size())) << source.error();
    const uint8_t* p = picture.data();
    const testing::FramePsnr psnr =
        testing::psnrAgainstReference(ref, static_cast<int>(n), {p, p + 1, p + 3, 2, 4, 1440, 1440});
    EXPECT_GE(psnr.luma, testing::kDvMinPsnr) << "frame " << n;
    EXPECT_GE(psnr.chroma, testing::kDvMinPsnr) << "frame " << n;
  }
}

}  // namespace
}  // namespace omfsrc
