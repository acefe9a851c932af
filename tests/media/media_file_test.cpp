// MediaFile: every media listed, the default selection and its fallback, and
// catalogue media served by index, on the reference writer's many-media file
// and on a writer-made file that holds RGBA before DV; DVCPRO25 PAL media
// served as 4:1:1.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dv/dv_decoder.h"
#include "media/served_clip.h"
#include "support/fixture_path.h"
#include "support/scratch_dir.h"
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
  ASSERT_EQ(file.open(test::omfFixture("omf2_many_media.omf")), 1) << file.error();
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
  EXPECT_EQ(chosen.media.codecKind, CodecKind::Rgba);
  EXPECT_STREQ(file.error(), "No Error");

  Result<MediaSelection> other = file.select(4);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message, "media 4 is sound media (WAVE), not picture media");
  other = file.select(3);
  ASSERT_TRUE(other.ok()) << other.error().message;
  EXPECT_EQ(other->media.codecKind, CodecKind::Jpeg);
  other = file.select(6);
  ASSERT_FALSE(other.ok());
  EXPECT_NE(other.error().message.find("does not exist"), std::string::npos) << other.error().message;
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
    auto m = test::openMedia(test::omfFixture("omf2_many_media.omf"), -1, index);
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
  const auto dir = test::scratchDir("media_file");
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
  const auto dir = test::scratchDir("media_file");
  const testing::DvcproPalReference ref = testing::makeDvcproPalReference(dir, 4);
  ASSERT_EQ(ref.frames(), 4);
  testing::VideoWrapOptions o;
  o.codec = "DV/C";
  o.data = testing::DataSource::file(ref.dif);
  const auto path = dir / "dvcpro_pal.omf";
  testing::writeVideoOmf(path, o);

  ServedClip clip;

  std::string why;
  ASSERT_EQ(clip.serve(path.string(), ServeRequest{}, why), ServeResult::Served) << why;
  ASSERT_NE(clip.servedSource(), nullptr);
  FrameSource& source = *clip.servedSource();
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
// Media kept in other files, found along the file mob's locators in order: in
// another OMF file (by a relative path, an absolute path, the last component
// of a Windows path after a locator that names nothing) and in a raw file of
// uncompressed 4:2:2.  Neither outer file holds media data, so the header
// walk finds nothing and the external media is served in its place.  A
// directory, a FIFO and a missing file are refused and listed as tried.
TEST(MediaFile, ExternalMediaFollowsLocators) {
  const auto dir = test::scratchDir("media_file_external");
  const std::string raw = media("uyvy422_128x96_3frames.raw");
  const std::vector<uint8_t> source = readFile(raw);
  ASSERT_EQ(source.size(), 3u * 128 * 96 * 2);
  const testing::Uid mobId{1, 4242, 7};
  auto aunc = [&] {
    testing::MediaSpec m;
    m.descriptor = testing::CdciDescriptor::typical("AUNC", 128, 96, 0, {25, 1}, 3, {23, 336});
    m.mobId = mobId;
    m.name = "outside";
    return m;
  };
  // Uncompressed frames as stored: each followed by a 4-byte fill.
  constexpr size_t kFrame = 128 * 96 * 2;
  std::vector<uint8_t> stored;
  for (size_t n = 0; n < 3; ++n) {
    stored.insert(stored.end(), source.begin() + n * kFrame, source.begin() + (n + 1) * kFrame);
    stored.insert(stored.end(), 4, 0);
  }
  {
    testing::OmfFileSpec inner;
    testing::MediaSpec m = aunc();
    m.data = testing::DataSource::bytes(stored);
    inner.media.push_back(m);
    testing::writeOmf(dir / "inner.omf", inner);
    std::ofstream(dir / "pictures.uyvy", std::ios::binary)
        .write(reinterpret_cast<const char*>(stored.data()), static_cast<std::streamsize>(stored.size()));
  }
  std::filesystem::create_directories(dir / "folder.omf");
  std::filesystem::remove(dir / "fifo.omf");
  ASSERT_EQ(::mkfifo((dir / "fifo.omf").c_str(), 0600), 0);

  struct Case {
    const char* label;
    bool isOmfi;
    std::vector<testing::Locator> locators;
    std::string found;                   // the file served from; empty: missing
    std::vector<std::string> reasonHas;  // when missing
  };
  const std::string absolute = (dir / "inner.omf").string();
  const Case cases[] = {
      {"relative", true, {{"UNXL", "inner.omf"}}, "inner.omf", {}},
      {"absolute", true, {{"UNXL", absolute}}, "inner.omf", {}},
      {"windows", true, {{"UNXL", "nowhere.omf"}, {"DOSL", "C:\\OMFI MediaFiles\\inner.omf"}},
       "inner.omf", {}},
      {"raw", false, {{"UNXL", "pictures.uyvy"}}, "pictures.uyvy", {}},
      {"not regular", true, {{"UNXL", "folder.omf"}, {"UNXL", "fifo.omf"}}, "",
       {"folder.omf: is a directory", "fifo.omf: not a regular file"}},
      {"nothing", false, {{"MACL", "Disk:Media:gone.omf"}}, "", {"gone.omf: no such file"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing::OmfFileSpec outer;
    testing::MediaSpec m = aunc();
    m.withMediaData = false;
    m.descriptor.IsOMFI = c.isOmfi;
    m.descriptor.locators = c.locators;
    outer.media.push_back(m);
    const auto path = dir / (std::string("outer_") + c.label + ".omf");
    testing::writeOmf(path, outer);

    ServedClip clip;

    MediaFile& file = clip.file();
    std::string why;
    const ServeResult result = clip.serve(path.string(), ServeRequest{}, why);
    ASSERT_EQ(file.catalogue().media.size(), 1u);
    const MediaEntry& e = file.catalogue().media[0];
    if (c.found.empty()) {
      EXPECT_EQ(result, ServeResult::NotOpened);
      EXPECT_EQ(e.location, MediaLocation::Missing);
      EXPECT_FALSE(e.servable);
      for (const std::string& part : c.reasonHas)
        EXPECT_NE(e.reason.find(part), std::string::npos) << e.reason;
      continue;
    }
    ASSERT_EQ(result, ServeResult::Served) << why;
    EXPECT_EQ(e.location, MediaLocation::External);
    EXPECT_TRUE(e.servable) << e.reason;
    EXPECT_EQ(e.resolvedPath, (dir / c.found).string());
    EXPECT_EQ(clip.selection().index, 1);
    EXPECT_NE(std::string(file.error()).find("serving media 1 instead"), std::string::npos)
        << file.error();
    FrameSource* f = clip.servedSource();
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> picture(f->pictureByteSize());
    ASSERT_EQ(picture.size(), 128u * 96 * 2);
    for (uint32_t n : {2u, 0u, 1u}) {
      ASSERT_TRUE(f->readFrame(n, picture.data(), picture.size())) << f->error();
      const uint8_t* src = source.data() + size_t{n} * picture.size();
      for (size_t k = 0; k < picture.size(); k += 2) {
        ASSERT_EQ(picture[k], src[k + 1]) << "frame " << n << " byte " << k;
        ASSERT_EQ(picture[k + 1], src[k]) << "frame " << n << " byte " << k + 1;
      }
    }
  }
}

// The header walk knows no TIFF: a file holding only TIFF media serves its
// first one and says so.
TEST(MediaFile, TiffOnlyFileServesItsFirstMediaByDefault) {
  ServedClip clip;
  MediaFile& file = clip.file();
  std::string why;
  ASSERT_EQ(clip.serve(test::omfFixture("omf2_tiff_rgb.omf"), ServeRequest{}, why), ServeResult::Served)
      << why;
  EXPECT_EQ(clip.selection().index, 1);
  EXPECT_TRUE(clip.selection().fallback);
  EXPECT_NE(std::string(file.error()).find("serving media 1 instead"), std::string::npos) << file.error();
  ASSERT_NE(clip.servedSource(), nullptr);
  std::vector<uint8_t> picture(clip.servedSource()->pictureByteSize());
  EXPECT_TRUE(clip.servedSource()->readFrame(0, picture.data(), picture.size()));
}

}  // namespace omfsrc
