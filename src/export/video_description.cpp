#include "export/video_description.h"
#include "omf/picture_geometry.h"

#include <cmath>
#include <cstdlib>
#include <numeric>

namespace omfsrc::exporting {

namespace {

Rational reduced(int64_t num, int64_t den) {
  if (den == 0) return {0, 1};
  if (den < 0) {
    num = -num;
    den = -den;
  }
  const int64_t g = std::gcd(num, den);
  return g > 1 ? Rational{num / g, den / g} : Rational{num, den};
}

}  // namespace

Rational exportFrameRate(omfRational_t stored) {
  if (stored.numerator <= 0 || stored.denominator <= 0) return {0, 1};
  const double rate = double(stored.numerator) / double(stored.denominator);
  // NTSC-family rates are N x 1000/1001; writers store them rounded to two
  // decimals (2397/100 is 2.5e-4 off 24000/1001).  A band of 3e-4 takes those
  // roundings and never the integer rate itself (24 is 1e-3 off 24000/1001).
  for (int64_t n : {24000, 30000, 48000, 60000, 120000}) {
    const double ntsc = double(n) / 1001.0;
    if (std::fabs(rate - ntsc) <= 3e-4 * ntsc) return {n, 1001};
  }
  return reduced(stored.numerator, stored.denominator);
}

Rational sampleAspect(omfRational_t display, uint32_t width, uint32_t height) {
  if (display.numerator <= 0 || display.denominator <= 0 || width == 0 || height == 0)
    return {0, 1};
  // SAR = DAR x height / width.  Each factor fits 32 bits: the products fit 64.
  return reduced(int64_t{display.numerator} * height, int64_t{display.denominator} * width);
}

uint32_t displayRows(const MediaDescriptor& d) {
  const uint64_t rows = uint64_t{d.DisplayHeight} * (d.frameLayout == 2 ? 2 : 1);
  return rows > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rows);
}

FieldOrder servedFieldOrder(const MediaDescriptor& d, CodecKind codecKind, int32_t fieldOrderOption) {
  if (codecFacts(codecKind).fieldOrder == FieldOrderRule::BottomFirst) return FieldOrder::BottomFirst;
  const bool ntscRate = exportFrameRate(d.sampleRate).den == 1001;
  if (d.frameLayout == 2) {
    // The first stored field is shown first; the source puts it on the even
    // (top) rows for fieldOrderOption 1, and by default as the line map (or
    // the field height) says.
    const int32_t firstOnTop = fieldOrderOption >= 0 ? fieldOrderOption : defaultFirstFieldOnTop(d);
    return firstOnTop ? FieldOrder::TopFirst : FieldOrder::BottomFirst;
  }
  // A full frame whose line map names two field lines is interlaced.  The
  // first field of a 525-line frame holds its lower lines (line 283 of the
  // second field is the picture's top line), that of a 625-line frame its
  // upper ones.
  const bool twoFields = d.videoLineMap0 > 0 && d.videoLineMap1 > 0 && d.videoLineMap0 < 9998 &&
                         d.videoLineMap1 < 9998 && d.videoLineMap0 != d.videoLineMap1;
  if (!twoFields) return FieldOrder::Progressive;
  return ntscRate ? FieldOrder::BottomFirst : FieldOrder::TopFirst;
}

VideoDescription describeVideo(const MediaDescriptor& d, CodecKind codecKind,
                               int32_t fieldOrderOption) {
  VideoDescription v;
  v.frameRate = exportFrameRate(d.sampleRate);
  v.sampleAspect = sampleAspect(d.aspectRatio, d.DisplayWidth, displayRows(d));
  v.fieldOrder = servedFieldOrder(d, codecKind, fieldOrderOption);
  v.system525 = v.frameRate.den == 1001;
  // DV and MPEG-2 are video range by definition; other media as their
  // reference levels say (a descriptor without levels reads as 0/255).
  const bool videoRangeCodec = codecFacts(codecKind).videoRange;
  v.fullRange = !videoRangeCodec && d.blackReferenceLevel == 0 && d.whiteReferenceLevel >= 255;
  return v;
}

}  // namespace omfsrc::exporting
