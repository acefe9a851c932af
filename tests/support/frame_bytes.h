// A host frame's visible bytes, plane by plane, without the padding at the
// end of its rows: what two frames are compared by.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/host/frameserver.h"

namespace omfsrc::test {

inline std::vector<uint8_t> visibleBytes(const frameserver::PVideoFrame& f, bool planar) {
  std::vector<uint8_t> out;
  const std::vector<int> planes =
      planar ? std::vector<int>{0, frameserver::PLANAR_V, frameserver::PLANAR_U} : std::vector<int>{0};
  for (int plane : planes)
    for (int r = 0; r < f->GetHeight(plane); ++r) {
      const uint8_t* row = f->GetReadPtr(plane) + r * f->GetPitch(plane);
      out.insert(out.end(), row, row + f->GetRowSize(plane));
    }
  return out;
}

}  // namespace omfsrc::test
