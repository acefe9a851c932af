// The installed API on the reference-writer fixtures: the media list and the
// default media agree with the catalogue the tool prints, frames come back as
// the source media hold them, and every refusal says why.
#include <omfsrc/omfsrc.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "support/fixture_path.h"

namespace omfsrc::api {
namespace {

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(OmfFileApi, ListsTheMediaAndServesTheDefaultOne) {
  std::string why;
  // Five media: RGBA, AUNC, JPEG, WAVE, AIFC (fixtures README); the first is served.
  auto file = OmfFile::open(test::omfFixture("omf2_many_media.omf"), why);
  ASSERT_TRUE(file) << why;
  EXPECT_EQ(file->revision(), 2);
  ASSERT_EQ(file->media().size(), 5u);
  EXPECT_EQ(file->defaultMedia(), 1);
  for (size_t i = 0; i < file->media().size(); ++i) EXPECT_EQ(file->media()[i].index, int(i) + 1);
  EXPECT_EQ(file->media()[3].kind, MediaKind::Sound);
  EXPECT_EQ(file->media()[3].codec, "WAVE");

  auto frames = file->openFrames(0, why);
  ASSERT_TRUE(frames) << why;
  EXPECT_EQ(frames->index(), 1);
  EXPECT_EQ(frames->frameCount(), file->media()[0].length);
  EXPECT_EQ(frames->width(), file->media()[0].width);
}

// AUNC media hold UYVY; the reader hands out YUY2, each pair's bytes swapped.
TEST(OmfFileApi, FramesAreTheSourceMedia) {
  std::string why;
  auto file = OmfFile::open(test::omfFixture("omf2_aunc_ntsc_full.omf"), why);
  ASSERT_TRUE(file) << why;
  auto frames = file->openFrames(0, why);
  ASSERT_TRUE(frames) << why;
  ASSERT_EQ(frames->pixelFormat(), "YUY2");
  ASSERT_EQ(frames->frameBytes(), size_t(720) * 486 * 2);
  const std::vector<uint8_t> uyvy = readFile(test::fixture("media/aunc_ntsc_720x486_uyvy_full.raw"));
  ASSERT_EQ(uyvy.size(), frames->frameBytes() * size_t(frames->frameCount()));
  std::vector<uint8_t> picture(frames->frameBytes());
  for (int64_t n = frames->frameCount() - 1; n >= 0; --n) {
    ASSERT_TRUE(frames->read(n, picture.data(), picture.size(), why)) << why;
    const uint8_t* source = uyvy.data() + size_t(n) * picture.size();
    for (size_t i = 0; i < picture.size(); i += 2)
      ASSERT_EQ(picture[i], source[i + 1]) << "frame " << n << " byte " << i;
    for (size_t i = 1; i < picture.size(); i += 2)
      ASSERT_EQ(picture[i], source[i - 1]) << "frame " << n << " byte " << i;
  }
}

TEST(OmfFileApi, RefusalsSayWhy) {
  std::string why;
  EXPECT_FALSE(OmfFile::open("/nonexistent/x.omf", why));
  EXPECT_EQ(why, "no such file");
  EXPECT_FALSE(OmfFile::open(test::fixture("media/dv25_pal_720x576.dif"), why));
  EXPECT_EQ(why, "not an OMF file (no container label)");

  auto file = OmfFile::open(test::omfFixture("omf2_many_media.omf"), why);
  ASSERT_TRUE(file) << why;
  EXPECT_FALSE(file->openFrames(4, why));
  EXPECT_EQ(why, "media 4 is sound media (WAVE), not picture media");
  EXPECT_FALSE(file->openFrames(9, why));
  EXPECT_NE(why.find("does not exist"), std::string::npos) << why;

  auto frames = file->openFrames(0, why);
  ASSERT_TRUE(frames) << why;
  std::vector<uint8_t> picture(frames->frameBytes());
  EXPECT_FALSE(frames->read(frames->frameCount(), picture.data(), picture.size(), why));
  EXPECT_NE(why.find("outside the media"), std::string::npos) << why;
  EXPECT_FALSE(frames->read(-1, picture.data(), picture.size(), why));
  EXPECT_FALSE(frames->read(0, picture.data(), picture.size() - 1, why));
  EXPECT_NE(why.find("a frame takes"), std::string::npos) << why;

  // Sound alone: nothing to serve by default.
  auto sound = OmfFile::open(test::omfFixture("omf2_no_picture_media.omf"), why);
  ASSERT_TRUE(sound) << why;
  EXPECT_EQ(sound->defaultMedia(), 0);
  EXPECT_FALSE(sound->openFrames(0, why));
  EXPECT_EQ(why, "no picture media that can be served");
}

// A reader keeps its file: frames still come after the OmfFile is gone.
TEST(OmfFileApi, AReaderOutlivesItsFile) {
  std::string why;
  auto file = OmfFile::open(test::omfFixture("omf2_dv_pal.omf"), why);
  ASSERT_TRUE(file) << why;
  auto frames = file->openFrames(0, why);
  ASSERT_TRUE(frames) << why;
  file.reset();
  std::vector<uint8_t> picture(frames->frameBytes());
  EXPECT_TRUE(frames->read(frames->frameCount() - 1, picture.data(), picture.size(), why)) << why;
}

}  // namespace
}  // namespace omfsrc::api
