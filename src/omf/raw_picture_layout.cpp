#include "omf/raw_picture_layout.h"

#include <cstring>

#include "omf/media_descriptor.h"

namespace omfsrc {

namespace {

// Reads an integer property found by its stored name (the dynamic ones have
// no fixed id).  Int16 and Int32 are the sizes writers use.
bool readIntByName(omfHdl_t file, omfObject_t desc, const char* name, int64_t& out) {
  omfType_t type = 0;
  const omfProperty_t property = findPropertyByName(file, desc, name, &type);
  if (property == 0) return false;
  int32_t v32 = 0;
  if (OMReadProp(file, desc, property, 0, kOmfSwabIfNeeded, type, sizeof v32, &v32) == 0) {
    out = v32;
    return true;
  }
  int16_t v16 = 0;
  if (OMReadProp(file, desc, property, 0, kOmfSwabIfNeeded, type, sizeof v16, &v16) == 0) {
    out = v16;
    return true;
  }
  return false;
}

// CompCodeArray / CompSizeArray: 8 single bytes, never swapped.
bool readEightBytes(omfHdl_t file, omfObject_t desc, const char* name, void* out) {
  omfType_t type = 0;
  const omfProperty_t property = findPropertyByName(file, desc, name, &type);
  if (property == 0) return false;
  return OMReadProp(file, desc, property, 0, kOmfNeverSwab, type, 8, out) == 0;
}

// Fixed ids of the client fill properties (the toolkit's table names them).
constexpr omfProperty_t kClientFillStart = 197;  // OMFI:DIDD:ClientFillStart
constexpr omfProperty_t kClientFillEnd = 198;    // OMFI:DIDD:ClientFillEnd

uint64_t roundUp(uint64_t v, uint64_t factor) {
  return factor > 1 ? (v + factor - 1) / factor * factor : v;
}

}  // namespace

void readRawPictureValues(omfHdl_t file, omfObject_t desc, RawPictureValues& v) {
  omfInt32 i32 = 0;
  if (omfsReadInt32(file, desc, kClientFillStart, &i32) == 0) v.clientFillStart = i32;
  if (omfsReadInt32(file, desc, kClientFillEnd, &i32) == 0) {
    v.clientFillEnd = i32;
    v.clientFillEndGiven = true;
  }
  int64_t value = 0;
  v.paddingBitsGiven = findPropertyByName(file, desc, "OMFI:CDCI:PaddingBits") != 0;
  if (readIntByName(file, desc, "OMFI:DIDD:FirstFrameOffset", value)) v.firstFrameOffset = value;
  if (readIntByName(file, desc, "OMFI:CDCI:VerticalSubsampling", value))
    v.verticalSubsampling = static_cast<int32_t>(value);
  char layout[8] = {};
  if (readEightBytes(file, desc, "OMFI:RGBA:PixelLayout", layout)) {
    std::memcpy(v.pixelLayout, layout, sizeof layout);
    v.pixelLayout[8] = '\0';
    v.hasPixelLayout = true;
    readEightBytes(file, desc, "OMFI:RGBA:PixelStructure", v.pixelStructure);
  }
}

bool planRawPicture(const MediaDescriptor& d, const RawPictureValues& v, bool rgb, bool aunc,
                    RawPictureLayout& out, std::string& why) {
  out = RawPictureLayout{};
  RawPictureLayout l;

  if (rgb) {
    if (!v.hasPixelLayout || v.pixelLayout[0] == '\0') {
      why = "the RGBA descriptor has no PixelLayout";
      return false;
    }
    uint32_t bits = 0;
    int count[4] = {};
    for (int i = 0; i < 8 && v.pixelLayout[i] != '\0'; ++i) {
      const char code = v.pixelLayout[i];
      const uint32_t size = v.pixelStructure[i];
      if (code == 'P') {
        why = "palette RGBA media are not served";
        return false;
      }
      const char* slot = std::strchr("RGBA", code);
      if (code != 'F' && slot == nullptr) {
        why = "RGBA component '" + std::string(1, code) + "' is not served";
        return false;
      }
      if (code == 'F') {
        if (size % 8 != 0) {
          why = "RGBA fill of " + std::to_string(size) + " bits is not served";
          return false;
        }
      } else {
        if (size != 8) {
          why = "RGBA components of " + std::to_string(size) + " bits are not served";
          return false;
        }
        const int k = static_cast<int>(slot - "RGBA");
        ++count[k];
        l.rgbaByte[k] = static_cast<int8_t>(bits / 8);
      }
      bits += size;
    }
    if (count[0] != 1 || count[1] != 1 || count[2] != 1 || count[3] > 1) {
      why = std::string("RGBA pixel layout \"") + v.pixelLayout + "\" is not served";
      return false;
    }
    l.sampling = RawSampling::Rgb;
    l.componentBits = 8;
    l.bitsPerPixel = bits;  // at most 8 x 255 bits, all whole bytes
  } else {
    const uint32_t h = d.horizontalSubsampling == 0 ? 2 : d.horizontalSubsampling;
    const int32_t width = d.componentWidth == 0 ? 8 : d.componentWidth;
    if (h != 1 && h != 2) {
      why = "horizontal subsampling " + std::to_string(h) + " is not served";
      return false;
    }
    if (v.verticalSubsampling != 1 && v.verticalSubsampling != 0) {
      why = "vertical subsampling " + std::to_string(v.verticalSubsampling) + " is not served";
      return false;
    }
    if (width != 8 && width != 10 && width != 16) {
      why = "component width " + std::to_string(width) + " is not served";
      return false;
    }
    if (d.paddingBits < 0 || d.paddingBits > 64) {
      why = "padding of " + std::to_string(d.paddingBits) + " bits is not served";
      return false;
    }
    l.sampling = h == 1 ? RawSampling::Ycc444 : RawSampling::Ycc422;
    l.componentBits = static_cast<uint32_t>(width);
    // The padding follows each pixel's components.  Without a PaddingBits
    // property a pixel is padded to the next whole byte, as the toolkit's
    // codec pads it (10-bit 4:4:4: 30 bits + 2).
    const uint32_t componentsBits = (h == 1 ? 3 : 2) * l.componentBits;
    const uint32_t padding = v.paddingBitsGiven ? static_cast<uint32_t>(d.paddingBits)
                                                : (8 - componentsBits % 8) % 8;
    l.bitsPerPixel = componentsBits + padding;
  }

  l.storedWidth = d.StoredWidth;
  l.storedHeight = d.StoredHeight;
  if (l.storedWidth == 0 || l.storedHeight == 0) {
    why = "the descriptor gives no stored picture size";
    return false;
  }
  if (l.storedWidth > kMaxRawDimension || l.storedHeight > kMaxRawDimension) {
    why = "the stored picture is larger than " + std::to_string(kMaxRawDimension) + " x " +
          std::to_string(kMaxRawDimension);
    return false;
  }
  l.fields = d.frameLayout == kOmfSeparateFields || d.frameLayout == kOmfMixedFields ? 2 : 1;
  l.mixedFields = d.frameLayout == kOmfMixedFields;

  // Fill and alignment: AUNC writers put 4 bytes after each field when they
  // do not say otherwise.
  const int64_t fillStart = v.clientFillStart;
  const int64_t fillEnd = v.clientFillEndGiven ? v.clientFillEnd : aunc ? 4 : 0;
  for (const int64_t fill : {fillStart, fillEnd}) {
    if (fill < 0 || fill > kMaxRawFillBytes) {
      why = "client fill of " + std::to_string(fill) + " bytes is not served";
      return false;
    }
  }
  if (d.alignmentFactor < 0 || d.alignmentFactor > kMaxRawAlignment) {
    why = "image alignment factor " + std::to_string(d.alignmentFactor) + " is not served";
    return false;
  }
  if (v.firstFrameOffset < 0 || static_cast<uint64_t>(v.firstFrameOffset) > kMaxRawFrameBytes * 4) {
    why = "first frame offset " + std::to_string(v.firstFrameOffset) + " is not served";
    return false;
  }
  // All below fit easily in 64 bits: 16384^2 x 8 x 255 bits per field.
  l.fieldBytes = (uint64_t{l.storedWidth} * l.storedHeight * l.bitsPerPixel + 7) / 8;
  l.fillStart = static_cast<uint64_t>(fillStart);
  l.fieldStride = roundUp(l.fillStart + l.fieldBytes + static_cast<uint64_t>(fillEnd),
                          static_cast<uint64_t>(d.alignmentFactor));
  l.frameStride = l.fields * l.fieldStride;
  l.firstFrameOffset = static_cast<uint64_t>(v.firstFrameOffset);
  if (l.frameStride > kMaxRawFrameBytes) {
    why = "a frame of " + std::to_string(l.frameStride) + " bytes is larger than " +
          std::to_string(kMaxRawFrameBytes);
    return false;
  }

  // The shown rectangle: the display area when it lies inside the stored
  // field; otherwise the whole stored field (some writers give Sampled and
  // so Display sizes one larger than Stored, which must not be cropped by).
  const int64_t dx = d.DisplayXOffset, dy = d.DisplayYOffset;
  const bool inside = d.DisplayWidth > 0 && d.DisplayHeight > 0 && dx >= 0 && dy >= 0 &&
                      dx + d.DisplayWidth <= l.storedWidth && dy + d.DisplayHeight <= l.storedHeight &&
                      // 4:2:2 rows start on a chroma pair
                      (l.sampling != RawSampling::Ycc422 || dx % 2 == 0);
  if (inside) {
    l.x = static_cast<uint32_t>(dx);
    l.y = static_cast<uint32_t>(dy);
    l.width = d.DisplayWidth;
    l.height = d.DisplayHeight;
  } else {
    l.width = l.storedWidth;
    l.height = l.storedHeight;
  }
  out = l;
  return true;
}

}  // namespace omfsrc
