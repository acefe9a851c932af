// The reads a source makes of its file outside the toolkit (the JFIF frame
// index, the relocation scan of a bad-index file, the MPEG-2 stream) when the
// file's path no longer names a regular file: each is refused at once, never
// blocks on a FIFO or streams a device, and the source behaves as when the
// file could not be opened: the JFIF source fails with its usual message,
// the relocation finds nothing, MPEG-2 reads its stream through the toolkit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "frames/codec_paths.h"
#include "frames/frame_context.h"
#include "support/fixture_path.h"
#include "support/opened_media.h"
#include "support/temp_dir.h"

namespace omfsrc {
namespace {

namespace fs = std::filesystem;

const std::string kFixtures = test::fixture("omf/");

class SpecialPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = std::make_unique<test::TempDir>("omfsrc_direct_reads");
    dir_ = tmp_->path();
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // No writer ever opens the FIFO: a blocking open would wait forever.
    paths_ = {fifo.string(), dir_.string(), "/dev/zero"};
  }
  void TearDown() override { tmp_.reset(); }

  // Frame n of the media, read with the file where it belongs.
  static std::vector<uint8_t> reference(const std::string& omf, uint32_t n) {
    test::OpenedMedia m = test::openMedia(kFixtures + omf);
    EXPECT_TRUE(m.source) << omf;
    std::vector<uint8_t> picture(m.source ? m.pictureByteSize() : 0);
    if (m.source) {
      EXPECT_TRUE(m.readFrame(n, picture.data(), picture.size())) << m.error();
    }
    return picture;
  }

  std::unique_ptr<test::TempDir> tmp_;
  fs::path dir_;
  std::vector<std::string> paths_;
};

TEST_F(SpecialPaths, JfifIndexFailsWithItsUsualMessage) {
  for (const std::string& path : paths_) {
    test::OpenedMedia m = test::openMedia(kFixtures + "omf2_jfif_pal_fields.omf");
    ASSERT_TRUE(m.source);
    FrameContext& context = *frameContextOf(*m.source);
    context.omfPath = path;
    EXPECT_FALSE(loadFrameIndex(context)) << path;
    EXPECT_EQ(std::string(context.error()), "Unable to open OMF file to read Jpeg Frame Index\n" + path);
    EXPECT_EQ(context.rawFile, nullptr);

    std::vector<uint8_t> picture(m.pictureByteSize());
    EXPECT_FALSE(m.readFrame(0, picture.data(), picture.size())) << path;
    EXPECT_STREQ(m.error(), "Cannot read Jpeg Frame Index List") << path;
  }
}

TEST_F(SpecialPaths, BadIndexRelocationFindsNothingAndKeepsTheFirstRead) {
  const std::string omf = "omf2_two_cdci_mobs_bad_index.omf";
  const std::vector<uint8_t> expected = reference(omf, 1);
  for (const std::string& path : paths_) {
    test::OpenedMedia m = test::openMedia(kFixtures + omf);
    ASSERT_TRUE(m.source);
    FrameContext& context = *frameContextOf(*m.source);
    ASSERT_TRUE(context.badMediaIndex);
    context.omfPath = path;
    std::vector<uint8_t> picture(m.pictureByteSize());
    ASSERT_TRUE(m.readFrame(1, picture.data(), picture.size())) << path << ": " << m.error();
    EXPECT_EQ(picture, expected) << path;
    EXPECT_EQ(context.rawFile, nullptr) << "the scan's file stays open";
  }
}

TEST_F(SpecialPaths, Mpeg2StreamIsReadThroughTheToolkit) {
  const std::string omf = "omf2_mpg2_longgop_pal.omf";
  const std::vector<uint8_t> expected = reference(omf, 2);
  for (const std::string& path : paths_) {
    test::OpenedMedia m = test::openMedia(kFixtures + omf);
    ASSERT_TRUE(m.source);
    FrameContext& context = *frameContextOf(*m.source);
    ASSERT_NE(context.rawFile, nullptr);  // opened by prepare()
    context.rawFile.reset();
    context.omfPath = path;
    ASSERT_TRUE(m.source->prepare()) << path << ": " << m.error();
    EXPECT_EQ(context.rawFile, nullptr) << path;
    std::vector<uint8_t> picture(m.pictureByteSize());
    ASSERT_TRUE(m.readFrame(2, picture.data(), picture.size())) << path << ": " << m.error();
    EXPECT_EQ(picture, expected) << path;
  }
}

}  // namespace
}  // namespace omfsrc
