// The VapourSynth side of omfsrc: omf.Source, omf.AudioSource and omf.Media.
//
// Pictures reach the host in their native formats (planar, no packing into
// YUY2): each frame source's picture is laid into the host's planes by
// writeNativePlanes, the one place that knows how a source's packed picture
// maps onto planes.  Frames are decoded by a pool of readers, each with its
// own MediaFile (its own toolkit file and frame source), so that requests on
// several threads decode in parallel where the codec decodes any frame on its
// own; MPEG-2 keeps one reader, and requests for it wait their turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "frames/frame_source.h"
#include "vs/vapoursynth_api.h"

namespace omfsrc::vsplugin {

// The host format for a source's native picture; false (with `why`) when the
// host has none (odd sizes of subsampled pictures).
bool nativeFormat(const PictureFormat& picture, vs::VSVideoFormat& format, std::string& why);

// Bytes of the packed picture readFrame writes for `picture`.
size_t packedPictureSize(const PictureFormat& picture);

// Lays the packed picture `src` (as FrameSource::readFrame writes it) into
// the planes of `frame`, whose format nativeFormat gave.
void writeNativePlanes(const PictureFormat& picture, const uint8_t* src, size_t size,
                       vs::VSFrame* frame, const vs::VSAPI* api);

// The rate a host shows for a stored one: NTSC rates as the broadcast
// fractions (2997/100 is 30000/1001), others reduced.
void standardRate(int64_t num, int64_t den, int64_t& outNum, int64_t& outDen);

// Registers the functions with the host.
void registerFunctions(const vs::VSPLUGINAPI* api, vs::VSPlugin* plugin);

}  // namespace omfsrc::vsplugin
