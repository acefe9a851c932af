// open() is the one way into every source: a request on a source nobody
// opened opens it first, so it serves the same picture as an opened one
// (JFIF used to fail every frame, "JPEG" and TIFF to fail saying "No Error",
// DVCPRO PAL to decode as 4:2:0), and open() runs the codec's set-up once.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "frames/frame_source.h"
#include "media/media_file.h"

namespace omfsrc {
namespace {

std::string fixture(const std::string& name) {
  return std::string(OMFSRC_FIXTURES_DIR) + "/omf/" + name;
}

TEST(FrameSourceOpen, ARequestOpensAnUnopenedSourceAndServesTheSamePicture) {
  for (const char* name : {"omf2_jfif_pal_fields.omf", "omf1_jfif_pal_fields.omf",
                           "omf2_jpeg_full.omf", "omf2_tiff_jpeg.omf", "omf2_tiff_rgb.omf",
                           "omf2_dv_pal.omf", "omf2_mpg2_imx_pal.omf", "omf2_cdci444_full.omf",
                           "omf2_rgba_full.omf", "omf2_aunc_pal_fields.omf"}) {
    SCOPED_TRACE(name);
    MediaFile file;
    ASSERT_TRUE(file.open(fixture(name), {}).ok()) << file.error();
    // The catalogue's choice, as the tool serves it (the walk knows no TIFF).
    MediaSelection selection = file.defaultSelection();

    std::unique_ptr<FrameSource> opened = file.openFrameSource(selection);
    ASSERT_TRUE(opened->open()) << opened->error();
    ASSERT_TRUE(opened->open()) << "a second open() gives the first one's result";
    std::vector<uint8_t> expected(opened->pictureByteSize());
    ASSERT_TRUE(opened->readFrame(0, expected.data(), expected.size())) << opened->error();

    // Before open() the format may still change ("JPEG" 4:2:0 becomes YV12):
    // room for either, and the served picture is the opened one's bytes.
    std::unique_ptr<FrameSource> unopened = file.openFrameSource(selection);
    std::vector<uint8_t> picture(std::max(unopened->pictureByteSize(), expected.size()));
    ASSERT_TRUE(unopened->readFrame(0, picture.data(), picture.size())) << unopened->error();
    EXPECT_EQ(unopened->format().pixelType, opened->format().pixelType);
    EXPECT_EQ(unopened->pictureByteSize(), expected.size());
    picture.resize(expected.size());
    EXPECT_TRUE(picture == expected);
  }
}

}  // namespace
}  // namespace omfsrc
