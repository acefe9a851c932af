/*
 * Keeps the display rectangle inside the stored picture, doubles the heights for mixed-field AJPG
 * scans, and derives the field order from the video line map when a usable one is present.
 */
#include "omf/picture_geometry.h"

#include <algorithm>

namespace omfsrc {

bool displayInsideStored(const MediaDescriptor& d) {
  // Negative offsets count as 0 here: stored 720x486 holds display 720x480 at y 6, since 6 + 480 =
  // 486.
  const int64_t dx = std::max(d.DisplayXOffset, 0), dy = std::max(d.DisplayYOffset, 0);
  return d.DisplayWidth > 0 && d.DisplayHeight > 0 && dx + d.DisplayWidth <= d.StoredWidth &&
         dy + d.DisplayHeight <= d.StoredHeight;
}

void settlePictureGeometry(MediaDescriptor& d, CodecKind codecKind) {
  // A zero stored size leaves everything as it is.
  if (d.StoredWidth == 0 || d.StoredHeight == 0) return;
  if (!displayInsideStored(d)) {
    d.DisplayWidth = d.StoredWidth;
    d.DisplayHeight = d.StoredHeight;
    d.DisplayXOffset = 0;
    d.DisplayYOffset = 0;
  }
  // The bound keeps the doubled height within 32 bits.
  if (codecKind == CodecKind::Ajpg && d.frameLayout == kOmfMixedFields && d.StoredHeight <= UINT32_MAX / 2) {
    // One scan holds both fields' lines: it is a picture of twice the
    // stored height, shown whole from the display offset on.
    d.StoredHeight *= 2;
    d.DisplayHeight *= 2;
    d.DisplayYOffset *= 2;
  }
}

bool hasVideoLineMap(const MediaDescriptor& d) {
  return d.videoLineMap0 > 0 && d.videoLineMap0 < 9998;
}

bool defaultFirstFieldOnTop(const MediaDescriptor& d) {
  // An odd first mapped line puts the first field on top; without a map, only a display height of
  // exactly 288 does.
  if (hasVideoLineMap(d)) return d.videoLineMap0 % 2 == 1;
  return d.DisplayHeight == 288;
}

}  // namespace omfsrc

namespace omfsrc {

int32_t fieldOrderFor(const MediaDescriptor& d, int32_t option) {
  // An explicit 0 or 1 is used as given; otherwise the line map decides, and -1 means neither can
  // say.
  if (option == 0 || option == 1) return option;
  if (hasVideoLineMap(d)) return defaultFirstFieldOnTop(d) ? 1 : 0;
  return -1;
}

}  // namespace omfsrc
