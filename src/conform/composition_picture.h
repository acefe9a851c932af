// A composition's picture, conformed: one picture track as the editor saw it
// (cuts, fillers, dissolves, fades to black, plain wipes, speed changes, the
// nested compositions and selected alternates the model resolved), at the
// track's edit rate and the size of its first clip's media.
//
// Frame n is computed from the timeline alone, so frames can be asked for in
// any order.  Each media's frame source is opened when the track is planned
// and kept; past 16 open at once the one used longest ago is closed (and
// opened again when it is next needed), so the working memory is a few
// pictures and sources whatever the length and the number of media.
//
// The rules:
//  - every clip's frames are converted to one common format: 4:2:2 8-bit
//    planar, unless every clip is deeper (then 16-bit words at the shallowest
//    clip's depth) or wider (4:4:4, then 4:4:4); RGB media become BT.601
//    Y'CbCr at video levels; 4:2:0 chroma rows are repeated;
//  - a clip of another size is centred, cropped or bordered with black;
//  - a filler, missing media and frames past a media's end are black at the
//    levels the first clip's media states (16/128/128 at 8 bits unless the
//    descriptor says otherwise);
//  - a transition of L units gives unit k the level of its curve at k/L (0 at
//    its first unit); a dissolve pixel is (1 − level)·A + level·B per stored
//    component, rounded to the nearest integer (halves up);
//  - SMPTE wipes 1 (a vertical edge moving left to right) and 2 (a horizontal
//    edge moving down) draw B over the first level·width columns or
//    level·height rows; other transitions are cuts at their cut point, noted;
//  - VideoFadeToBlack goes from its input to black, level k/L;
//  - a speed ratio r (output units per input unit, as stored) shows input
//    unit floor(k / r) at output unit k: whole frames repeated or skipped;
//  - an effect not drawn shows what the model put for it (its rendering, else
//    its bypass input), noted.
//
// Not thread-safe: one thread at a time, as the MediaFile it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "composition/composition.h"
#include "frames/frame_source.h"
#include "media/media_file.h"
#include "platform/result/result.h"

namespace omfsrc::conform {

// Where readFrame writes: Y, Cb, Cr planes and the bytes from one row of each
// to the next.  Chroma planes are (width + 1) / 2 samples wide for the 4:2:2
// types, width for the 4:4:4 ones; every plane has height rows.  16-bit types
// hold little-endian words (host order on the machines served).
struct PicturePlanes {
  std::uint8_t* plane[3] = {};
  std::size_t stride[3] = {};
};

class CompositionPicture {
 public:
  // Plans picture track `track` of `comp` over `file` (open, and outliving
  // this object): 0 is the composition's first picture track, any other
  // value the picture track with that TrackID (revision 1: label).  Errors:
  // NotFound (no such picture track), Unsupported (no clip of the track plays
  // media that can be served, so there is no size to give).
  static Result<std::unique_ptr<CompositionPicture>> open(MediaFile& file, const composition::Composition& comp,
                                                          int track = 0);
  ~CompositionPicture();

  // YUV422P8, YUV444P8, YUV422P16 or YUV444P16; bitDepth the significant bits.
  const PictureFormat& format() const { return format_; }
  composition::Rational frameRate() const { return rate_; }  // the track's edit rate, as stored
  std::int64_t frameCount() const { return length_; }        // the track's length in frames
  std::uint32_t trackId() const { return trackId_; }
  const std::string& trackName() const { return trackName_; }
  // The catalogue index of the media that gave the size (its descriptor
  // gives the aspect, levels and field layout a writer states).
  int firstMediaIndex() const { return firstMedia_; }
  // Bytes of one frame with the planes back to back and rows contiguous.
  std::size_t frameBytes() const;
  // What is not shown as the file asks (effects and wipes not drawn, missing
  // media, other sizes), in words; grows when a source fails on first use.
  const std::vector<std::string>& notes() const { return notes_; }

  // Frame n (0 <= n < frameCount()) into `out`.  A media frame that cannot
  // be decoded fails the request (the reason in the Error); the next request
  // is served as usual.
  Result<void> readFrame(std::int64_t n, const PicturePlanes& out);
  // The same, planes back to back at `dst` (frameBytes() of room).
  Result<void> readFrame(std::int64_t n, std::uint8_t* dst, std::size_t dstSize);

  struct Plan;

 private:
  CompositionPicture();

  MediaFile* file_ = nullptr;
  PictureFormat format_;
  composition::Rational rate_{25, 1};
  std::int64_t length_ = 0;
  std::uint32_t trackId_ = 0;
  int firstMedia_ = 0;
  std::string trackName_;
  std::vector<std::string> notes_;
  std::unique_ptr<Plan> plan_;
};

}  // namespace omfsrc::conform
