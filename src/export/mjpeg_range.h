// libavcodec's MJPEG decoder (and so ffmpeg, ffprobe and mpv) decodes every
// JPEG image as full range (yuvj*) and ignores the container's range flag,
// so limited-range pictures copied as MJPEG would show washed out.  The one
// sign it honours is inside the image: a COM segment reading "CS=ITU601",
// which its own encoder writes for video-range JPEG.  markVideoRange adds
// that segment after each image's SOI; the coded picture data is not touched.
#pragma once

#include <cstdint>
#include <vector>

namespace omfsrc::exporting {

// The COM segment's payload, as libavcodec compares it (whole, no NUL).
inline constexpr char kVideoRangeComment[] = "CS=ITU601";

// `in` with a COM "CS=ITU601" segment after the SOI of every JPEG image it
// holds (one per field).  The images are walked marker by marker (segments
// by their length, entropy-coded data up to its next marker), so bytes that
// only look like an SOI inside a segment or a scan are never taken for one.
// Bytes outside images, and anything after a damaged marker, are copied as
// they are.
std::vector<uint8_t> markVideoRange(const std::vector<uint8_t>& in);

}  // namespace omfsrc::exporting
