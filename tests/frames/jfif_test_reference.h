// Reference pictures for the JFIF tests: the reference writer's OMF files, the
// source fields they were made from, and libjpeg's own decode of those fields
// (support/jpeg_reference.h), interleaved by the
// placement and packing rules written out independently here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frames/jfif_field_decoder.h"
#include "support/fixture_path.h"
#include "support/jpeg_reference.h"

namespace omfsrc::test {

struct JfifFixture {
  const char* omf;         // file in fixtures/omf
  const char* media;       // folder of frameNN_fieldK.jpg in fixtures/media
  uint32_t dataOffset;     // file offset of the image data value
  uint32_t indexOffset;    // file offset of the first index position (count + 2)
  int frames;
  JfifPictureGeometry geometry;  // fieldOrder left at -1
};

inline const JfifFixture kJfifFixtures[] = {
    {"omf2_jfif_pal_fields.omf", "jfif_pal_720x296_fields", 1117, 311978, 6,
     {720, 296, 720, 288, 8, 2, -1}},
    {"omf2_jfif_ntsc_fields.omf", "jfif_ntsc_720x248_fields", 1119, 275825, 6,
     {720, 248, 720, 243, 5, 2, -1}},
    {"omf1_jfif_pal_fields.omf", "jfif_pal_720x296_fields", 454, 311315, 6,
     {720, 296, 720, 288, 8, 2, -1}},
    {"omf2_audio_then_jfif.omf", "jfif_pal_720x296_fields", 24509, 335370, 6,
     {720, 296, 720, 288, 8, 2, -1}},
};

inline std::vector<uint8_t> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string fieldPath(const JfifFixture& f, int frame, int field) {
  char name[64];
  std::snprintf(name, sizeof name, "/frame%02d_field%d.jpg", frame, field);
  return fixture(std::string("media/") + f.media + name);
}

// Picture size in bytes for two-field media: 2 x DisplayHeight rows of
// 2 x DisplayWidth bytes.
inline size_t twoFieldPictureSize(const JfifPictureGeometry& g) {
  return size_t(2) * g.DisplayWidth * 2 * g.DisplayHeight;
}

// Writes decoded field rows DisplayYOffset.. into every second picture row
// from `firstRow`: Y0 Cb0 Y1 Cr0 per pixel pair, the odd pixel's chroma dropped.
inline void placeField(const DecodedImage& field, const JfifPictureGeometry& g, uint32_t firstRow,
                       std::vector<uint8_t>& picture) {
  const size_t pitch = size_t(2) * g.DisplayWidth;
  for (uint32_t r = uint32_t(g.DisplayYOffset); r < g.StoredHeight; ++r) {
    const uint8_t* src = field.ycc.data() + size_t(r) * field.width * 3;
    uint8_t* dst = picture.data() + (firstRow + 2 * (r - g.DisplayYOffset)) * pitch;
    for (uint32_t x = 0; x + 1 < g.StoredWidth; x += 2) {
      dst[2 * x + 0] = src[3 * x + 0];        // Y even
      dst[2 * x + 1] = src[3 * x + 1];        // Cb even
      dst[2 * x + 2] = src[3 * (x + 1) + 0];  // Y odd
      dst[2 * x + 3] = src[3 * x + 2];        // Cr even
    }
  }
}

// The expected two-field picture of a frame for an order argument: the first
// stored field on the odd rows for order 0, or for order -1 unless the fields
// are 288 lines; on the even rows otherwise.
inline std::vector<uint8_t> expectedJfifPicture(const JfifFixture& f, int frame, int32_t order) {
  const JfifPictureGeometry& g = f.geometry;
  std::vector<uint8_t> picture(twoFieldPictureSize(g), 0);
  const bool firstOnOdd = order == 0 || (order == -1 && g.DisplayHeight != 288);
  placeField(decodeYcc(readWholeFile(fieldPath(f, frame, 1))), g, firstOnOdd ? 1 : 0, picture);
  placeField(decodeYcc(readWholeFile(fieldPath(f, frame, 2))), g, firstOnOdd ? 0 : 1, picture);
  return picture;
}

// Index of the first differing byte as "row r, byte b", or "" when equal.
inline std::string firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                                   size_t pitch) {
  if (a.size() != b.size()) return "sizes differ";
  if (a == b) return "";  // one memcmp: the byte loop below is for the message only
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      return "row " + std::to_string(i / pitch) + " byte " + std::to_string(i % pitch) + ": " +
             std::to_string(a[i]) + " vs " + std::to_string(b[i]);
    }
  }
  return "";
}

}  // namespace omfsrc::test
