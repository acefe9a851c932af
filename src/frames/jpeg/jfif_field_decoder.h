// JFIF field decoding: one JPEG image into the row buffers, and the rows into a
// YUY2 picture with the two fields interleaved.
//
// The decoder asks libjpeg for the image's own Y, Cb, Cr samples (no colour
// conversion, chroma replicated rather than interpolated, integer DCT), one
// scanline per call, straight from the read buffer.  Fatal libjpeg errors come
// back through JpegDecompressor::run; no C++ exception crosses libjpeg.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frames/jpeg/jfif_frame_index.h"
#include "frames/jpeg/jpeg_decompressor.h"

namespace omfsrc {

// StoredHeight rows of 3 x StoredWidth bytes: Y, Cb, Cr per pixel.
using JfifRowBuffers = std::vector<std::vector<uint8_t>>;

enum class JpegFieldResult {
  Decoded,       // rows were decoded (possibly fewer than the image has: see below)
  LibraryError,  // libjpeg raised a fatal error; its message went to stderr
  TooWide,       // the image's lines are longer than a row buffer
  NotYCbCr,      // the image does not decode to three components
};

// Decodes one JPEG image of `length` bytes at `data` into rows[0], rows[1], ...
// Returns the number of rows decoded; 0 means failure (reason in *result).
// An image taller than the row buffers fills them all and the rest is dropped;
// an image wider than a row buffer is refused: nothing is written outside the
// buffers either way.  The decompressor is idle (aborted) afterwards.
uint32_t decodeJpegField(JpegDecompressor& jpeg, const uint8_t* data, size_t length,
                         JfifRowBuffers& rows, JpegFieldResult* result = nullptr);

// Packs pixel pairs of one decoded row into YUY2: for each pair, Y of the even
// pixel, its Cb, Y of the odd pixel, the even pixel's Cr.  The odd pixel's
// chroma is dropped, not averaged.  Reads 6 x pairs bytes, writes 4 x pairs.
// packPixelPairs uses the fastest variant the processor allows (OMFSRC_CPU=
// scalar forces the reference); every variant gives the scalar one's bytes.
using PackPixelPairsFn = void (*)(const uint8_t* row, size_t pairs, uint8_t* out);
void packPixelPairs(const uint8_t* row, size_t pairs, uint8_t* out);
void packPixelPairsScalar(const uint8_t* row, size_t pairs, uint8_t* out);
// SSSE3 byte shuffle, four pairs at a time; null where not built (non-x86).
extern const PackPixelPairsFn packPixelPairsSsse3;
// The variant packPixelPairs uses now.
PackPixelPairsFn selectPackPixelPairs();

// Packs pixel pairs from the three planes of a 4:2:2 image (as libjpeg's raw
// output gives them) into YUY2: y[2k], cb[k], y[2k + 1], cr[k].  Reads 2 x
// pairs luma and pairs of each chroma, writes 4 x pairs.  The same dispatch
// as packPixelPairs; every variant gives the scalar one's bytes.
using PackPlanarPairsFn = void (*)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                   size_t pairs, uint8_t* out);
void packPlanarPairsScalar(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, size_t pairs,
                           uint8_t* out);
// SSE2 byte interleave, sixteen pairs at a time; null where not built (non-x86).
extern const PackPlanarPairsFn packPlanarPairsSse2;
PackPlanarPairsFn selectPackPlanarPairs();

// The descriptor values and the order argument that shape the picture.
struct JfifPictureGeometry {
  uint32_t StoredWidth = 0;
  uint32_t StoredHeight = 0;
  uint32_t DisplayWidth = 0;
  uint32_t DisplayHeight = 0;
  int32_t DisplayYOffset = 0;
  int32_t frameLayout = 0;
  int32_t fieldOrder = -1;
};

// Picture row of the first stored field (0 or 1) with two fields per frame:
// order 0, or automatic order with fields other than 625-line (288 lines), put
// it on the odd rows; anything else on the even rows.
uint32_t firstFieldRow(const JfifPictureGeometry& g);

// Packs decoded rows DisplayYOffset .. StoredHeight - 1 into the picture from
// row `startRow`, every `rowStep` rows.  Picture rows are 2 x DisplayWidth bytes
// apart; a row is written only where it lies wholly inside the picture
// (pictureRows rows and dstSize bytes), and never longer than a picture row.
void packRows(const JfifRowBuffers& rows, const JfifPictureGeometry& g, uint32_t startRow,
              uint32_t rowStep, uint32_t pictureRows, uint8_t* dst, size_t dstSize);

// Decodes the frame's images (as cut by `regions`) and packs them into dst.
// A 4:2:2 image is packed line by line as libjpeg delivers it (rows is then
// untouched); any other through rows and packRows.
// False when an image decodes to no rows; `why` then says why unless libjpeg
// already printed its message (left empty for library errors).
bool decodeJfifImages(JpegDecompressor& jpeg, JfifRowBuffers& rows, const JfifPictureGeometry& g,
                      const uint8_t* frame, const JfifFieldRegions& regions, uint8_t* dst,
                      size_t dstSize, std::string& why);

}  // namespace omfsrc
