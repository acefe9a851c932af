// What the walks learn about one media: the descriptor's values, the codec its
// compression name selects, and where its bytes are (StoredMedia).  Plain data:
// the frame sources in src/frames take a StoredMedia and own everything else.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "omf/codec_table.h"
#include "omf/raw_picture_layout.h"
#include "platform/io/regular_file.h"
#include "platform/omftk/toolkit/omf_toolkit.h"

namespace omfsrc {


// Values of one media's descriptor.  Names follow the info report.
// Every field is 0 until a descriptor is read and keeps that value when the
// descriptor lacks the property (the readers below say where a default applies).
struct MediaDescriptor {
  int32_t frameLayout = 0;  // 2: each frame stored as two fields of DisplayHeight lines
  uint32_t StoredHeight = 0;
  uint32_t StoredWidth = 0;
  uint32_t DisplayHeight = 0;
  uint32_t DisplayWidth = 0;
  uint32_t SampledHeight = 0;
  uint32_t SampledWidth = 0;
  int32_t SampledXOffset = 0;
  int32_t SampledYOffset = 0;
  int32_t DisplayXOffset = 0;
  int32_t DisplayYOffset = 0;
  int32_t alphaTransparency = 0;
  int32_t alignmentFactor = 0;
  omfRational_t aspectRatio{0, 0};
  omfRational_t sampleRate{0, 0};
  int64_t frameCount = 0;
  bool frameCountStored = false;  // the descriptor has a Length (frameCount is 1 without one)
  int64_t FrameIndexOffset = 0;  // file position of the JPEG/MPEG frame index value + 2
  uint32_t FirstFrameOffset = 0;
  int32_t componentWidth = 0;
  uint32_t horizontalSubsampling = 0;
  uint32_t blackReferenceLevel = 0;
  uint32_t whiteReferenceLevel = 0;
  uint32_t colorRange = 0;
  int16_t paddingBits = 0;
  int32_t videoLineMap0 = 0;
  int32_t videoLineMap1 = 0;
  // "AJPG": the JPED quantisation table value (SOI, then DQT and perhaps DHT
  // segments), at most kMaxJpegTablesBytes; empty otherwise.
  std::vector<uint8_t> jpegTables;
};

// Largest JPED table value read: SOI plus DQT and DHT segments for four
// tables each stay under 2 KiB.
inline constexpr size_t kMaxJpegTablesBytes = 4096;

// Ids of the dynamic CDCI properties as one session registered them.  They
// belong to the session: another session (another clip, another thread) may
// be handed other ids, so nothing process-wide keeps them.
struct CdciPropertyIds {
  static constexpr int kCount = 7;
  // Slot order: ComponentWidth, HorizontalSubsampling, ColorSiting,
  // BlackReferenceLevel, WhiteReferenceLevel, ColorRange, PaddingBits.
  omfProperty_t id[kCount] = {};
};

// Registers the dynamic CDCI properties with `session` and returns their ids.
// A failed registration leaves its slot 0: the descriptor read then takes the
// property's default.
CdciPropertyIds registerCdciProperties(omfSessionHdl_t session);

// Where one media's bytes are and how to read them, as the walks found them.
// The handles belong to the open file: valid while the file stays open, and
// used by one thread at a time (the owner of the file serialises).
struct StoredMedia {
  omfHdl_t file = nullptr;
  int32_t fileRev = 0;          // 2 for revision 2, otherwise revision 1 or IMA
  std::string path;             // the OMF file itself, for the reads made outside the toolkit
  omfObject_t mediaData = nullptr;
  omfProperty_t dataProperty = 0;  // revision 2; revision 1 looks it up by name
  std::string dataPropertyName;    // the data property's stored name ("OMFI:IDAT:ImageData")
  omfDDefObj_t dataKind = nullptr;
  bool isPicture = false;          // picture data classes store DataValue in revision 1 too
  MediaDescriptor descriptor;
  CodecKind codecKind = CodecKind::Unknown;
  // The descriptor that was read belongs to another file mob than the media
  // data's: the first frame request relocates the frames by a signature scan.
  bool badMediaIndex = false;
  // CodecKind::RawCdci and CodecKind::Rgba: where the pixels lie, as the catalogue planned it.
  RawPictureLayout raw;
  // "JPEG" media whose data has no frame index: the N + 1 positions (from
  // the start of the data value) that walking its images gave, shared by
  // the catalogue entry and the sources made from it.
  std::shared_ptr<const std::vector<uint64_t>> recoveredFrameIndex;
  // Media kept in a raw file that a locator names (IsOMFI false): the whole
  // file is the data value, read through this file instead of the toolkit
  // (file and mediaData then stay null).  Shared by the catalogue entry and
  // the sources made from it.
  std::shared_ptr<const io::RegularFile> valueFile;
};

// The property of `object` stored under `name` (its type in *type when
// given), or 0 when the object has none.  Revision 1 names some properties
// only by their stored name.
omfProperty_t findPropertyByName(omfHdl_t file, omfObject_t object, const char* name,
                                 omfType_t* type = nullptr);

// Reads the descriptor's fixed properties (sizes, layout, rate, length, line
// map, FirstFrameOffset's position) into `d`, with the defaults the system has
// always used for absent ones (Length 1, rate 29.97, line map 9998/9999).
void readDescriptorValues(omfHdl_t file, int32_t fileRev, omfObject_t descriptor,
                          MediaDescriptor& d);

// Reads the dynamic CDCI properties (component width, subsampling, levels,
// padding) with their defaults (white 255, range 255, the others 0).
void readCdciValues(omfHdl_t file, omfObject_t descriptor, const CdciPropertyIds& ids,
                    MediaDescriptor& d);

// Reads the "AJPG" quantisation table value (OMFI:JPED:QntznTbl, or
// OMFI:JPED:QuantizationTables in revision 1) into d.jpegTables; a value
// larger than kMaxJpegTablesBytes or absent leaves it empty.
void readJpegTables(omfHdl_t file, omfObject_t descriptor, int32_t fileRev, MediaDescriptor& d);

// Sizes a descriptor leaves out: Display takes Sampled, then Stored (with
// offsets 0), and Sampled takes Stored, as the format defines them.  Without
// this, media whose writer stored only Stored sizes open as a 0x0 picture.
void fillMissingSizes(MediaDescriptor& d);

// The codec a compression name selects for a CDCI descriptor (the codec
// table's row for it).  Known names only: anything else is CodecKind::Unknown,
// and *known is set to false.
CodecKind codecKindFor(const char* compression, const MediaDescriptor& d, bool* known);

}  // namespace omfsrc
