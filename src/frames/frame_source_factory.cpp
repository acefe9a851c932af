// The frame source factory (the role of FFmpeg's allcodecs.c): the maker of
// each codec's source, beside the codec table's row of facts
// (omf/codec_table.h).  Adding a codec adds a folder and one row here.
#include <array>

#include "dv/dv_decoder.h"
#include "frames/dv/dv_frame_source.h"
#include "frames/frame_source.h"
#include "frames/jfif/jfif_frame_source.h"
#include "frames/jpeg/jpeg_media_source.h"
#include "frames/mpeg2/mpeg2_frame_source.h"
#include "frames/raw/raw_picture_source.h"
#include "frames/tiff/tiff_frame_source.h"
#include "frames/uncompressed/uncompressed_frame_source.h"

namespace omfsrc {

namespace {

using SourceMaker = std::unique_ptr<FrameSource> (*)(const StoredMedia&, const FrameSourceOptions&);

struct CodecMaker {
  CodecKind kind;
  SourceMaker makeSource;
};

// One row per CodecKind, in its order.  Media of an unknown codec get the
// uncompressed path with BGR24 pictures, as OMFInput has always served them.
constexpr std::array<CodecMaker, kCodecKindCount> kMakers{{
    {CodecKind::Unknown, makeUncompressedFrameSource},
    {CodecKind::Uncompressed, makeUncompressedFrameSource},
    {CodecKind::Jfif, makeJfifFrameSource},
    {CodecKind::DvNtsc, makeDvFrameSource},
    {CodecKind::DvPal, makeDvFrameSource},
    {CodecKind::Mpeg2, makeMpeg2FrameSource},
    {CodecKind::Jpeg, makeJpegMediaSource},
    {CodecKind::Ajpg, makeJpegMediaSource},
    {CodecKind::TiffJpeg, makeTiffSource},
    {CodecKind::TiffRgb, makeTiffSource},
    {CodecKind::RawCdci, makeRawPictureSource},
    {CodecKind::Rgba, makeRawPictureSource},
}};

constexpr bool makersInOrder() {
  for (size_t i = 0; i < kMakers.size(); ++i)
    if (static_cast<size_t>(kMakers[i].kind) != i) return false;
  return true;
}
static_assert(makersInOrder(), "kMakers' rows must follow CodecKind's order");

// The codec table cannot see src/dv; the two must agree on DV's frame sizes.
static_assert(dv::kFrameBytes525 == kDvFrameBytes525 && dv::kFrameBytes625 == kDvFrameBytes625,
              "the codec table's DV frame sizes must be the decoder's");

}  // namespace

std::unique_ptr<FrameSource> makeFrameSource(const StoredMedia& media,
                                             const FrameSourceOptions& options) {
  const auto i = static_cast<size_t>(media.codecKind);
  return (i < kMakers.size() ? kMakers[i] : kMakers[0]).makeSource(media, options);
}

}  // namespace omfsrc
