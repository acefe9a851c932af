// Test-side OMF Interchange writer.
//
// Writes Bento containers and OMF files (revisions 1, IMA and 2) from the
// on-disk format alone, independently of our reader and toolkit, so that tests
// can make files no fixture holds: rare TOC codes, the 64-bit label,
// big-endian metadata, per-object byte orders, many-segment values, huge media
// and files that are broken on purpose.
//
// Three layers:
//  - ContainerWriter: objects, properties, types and values (bytes), laid out
//    as a Bento heap + TOC (format 1 or 2) + label;
//  - OmfWriter: OMF objects with typed properties (class tags, integers in the
//    OMF byte order, references, arrays) on top of a ContainerWriter;
//  - writeOmf / writeVideoOmf: whole files shaped like the reference
//    toolkit's (HEAD, master and file mobs, descriptor, media data).
// Malformed-file helpers live at the end.
//
// Errors in the *use* of the writer (a 5-byte immediate, a 64-bit offset in a
// format-1 TOC, an unwritable path) throw std::invalid_argument or
// std::runtime_error: a test that builds an impossible file should fail loudly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omfsrc::testing {

enum class Endian : uint8_t { Little, Big };

// ---- value bytes ------------------------------------------------------------

// The bytes of one value, produced on demand: media of hundreds of MB is
// streamed from a file or a generator at write time, never held in memory.
// A source is a list of pieces; copies share the pieces.
class DataSource {
 public:
  // Fills dst with the n bytes that start at offset (offset + n <= size).
  using Generator = std::function<void(uint64_t offset, uint8_t* dst, size_t n)>;

  DataSource() = default;
  static DataSource bytes(std::vector<uint8_t> b);
  static DataSource bytes(const void* p, size_t n);
  // The string's bytes, with a terminating NUL when nul is set (omfi:String).
  static DataSource text(std::string_view s, bool nul = true);
  // A byte range of a file (the whole file by default); the file is read at
  // write time, so it must still exist then.
  static DataSource file(const std::filesystem::path& path, uint64_t offset = 0,
                         std::optional<uint64_t> size = std::nullopt);
  // size zero bytes, written as a hole: a 5 GiB value costs no disk space on
  // a file system with sparse files.
  static DataSource zeros(uint64_t size);
  static DataSource fill(uint64_t size, uint8_t byte);
  static DataSource generated(uint64_t size, Generator g);
  static DataSource concat(const std::vector<DataSource>& parts);
  // Bytes [offset, offset + size) of this source (shares its pieces).
  DataSource slice(uint64_t offset, uint64_t size) const;

  uint64_t size() const { return size_; }
  // Copies bytes [offset, offset + n); throws std::out_of_range past the end.
  void read(uint64_t offset, uint8_t* dst, size_t n) const;
  std::vector<uint8_t> readAll() const;  // for small values

  struct Piece;  // implementation detail, public for the writer's use

 private:
  std::vector<std::shared_ptr<const Piece>> pieces_;
  uint64_t size_ = 0;
  friend struct DataSourceAccess;
};

// Builds byte strings in a chosen byte order (OMF values, TOC fields).
class ByteWriter {
 public:
  explicit ByteWriter(Endian e = Endian::Little) : endian_(e) {}
  ByteWriter& u8(uint8_t v);
  ByteWriter& u16(uint16_t v);
  ByteWriter& u32(uint32_t v);
  ByteWriter& u64(uint64_t v);
  ByteWriter& i16(int16_t v) { return u16(static_cast<uint16_t>(v)); }
  ByteWriter& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
  ByteWriter& i64(int64_t v) { return u64(static_cast<uint64_t>(v)); }
  ByteWriter& raw(const void* p, size_t n);
  ByteWriter& raw(std::string_view s) { return raw(s.data(), s.size()); }
  const std::vector<uint8_t>& bytes() const { return out_; }
  std::vector<uint8_t> take() { return std::move(out_); }

 private:
  Endian endian_;
  std::vector<uint8_t> out_;
};

// ---- container layer --------------------------------------------------------

// How one value segment is recorded in the TOC.
enum class SegmentCode : uint8_t {
  Auto,         // immediate for a whole value of <= 4 bytes, else the smallest
                // offset code that holds the segment (5/6, 7/8, 25/26)
  Heap,         // like Auto, but never immediate (strings, arrays and media stay in the heap)
  Immediate,    // format 2: codes 9..13, 14 when continued (a continued
                // immediate segment must be exactly 4 bytes); format 1: flag 1
  Offset4Len4,  // codes 5 / 6
  Offset8Len4,  // codes 7 / 8
  Offset8Len8,  // codes 25 / 26
};

struct ValueLayout {
  SegmentCode code = SegmentCode::Auto;  // for every segment not in `codes`
  std::vector<SegmentCode> codes;        // per-segment codes, in value order
  // Lengths of the leading segments; the remaining bytes form the last one.
  std::vector<uint64_t> split;
  // When non-zero (and `split` is empty): segments of this many bytes.
  uint64_t chunk = 0;
  // 0xEE filler bytes put between the segments of this value in the heap so
  // that they are not adjacent in the file.
  uint64_t gap = 0;
  // Place the segments in the heap last-first (TOC order stays value order).
  bool reversePlacement = false;

  static ValueLayout chunks(uint64_t n, SegmentCode c = SegmentCode::Auto) {
    ValueLayout l;
    l.chunk = n;
    l.code = c;
    return l;
  }
  static ValueLayout with(SegmentCode c) {
    ValueLayout l;
    l.code = c;
    return l;
  }
};

struct ContainerOptions {
  int tocFormat = 2;                       // 1 = fixed 24-byte records, 2 = compressed
  Endian metadataOrder = Endian::Little;  // label, TOC integers, reference keys
  uint16_t bufSize = 1;                    // format-2 TOC block = bufSize * 1024 bytes
  bool extendedLabel = false;              // force the 64-bit label even when not needed
  uint32_t generation = 1;                 // format 2: code 4 per block when non-zero; format 1: record field
  uint32_t nopEvery = 0;                   // format 2: a 0xFF NOP after every n-th entry
  bool descendingObjects = false;          // emit objects in descending ID order
  bool tocObjectProperties = true;         // object 1's Bento properties 2..6
  uint8_t format1IdTopByte = 0;            // format 1: put this in the top byte of property/type IDs
  // Raw bytes put into a format-2 TOC before its n-th entry (counting every
  // entry the writer makes; past the last entry = at the end), for broken files.
  std::vector<std::pair<size_t, std::vector<uint8_t>>> tocInjections;
  // Label fields forced to a given raw value (for broken files).
  std::optional<uint16_t> labelFlags, labelBufSize, labelMajor, labelMinor;
};

struct SegmentInfo {
  bool immediate = false;
  uint64_t fileOffset = 0;  // meaningless for immediates
  uint64_t length = 0;
  uint8_t code = 0;         // format-2 TOC code (or format-1 flags)
};

// Predefined Bento IDs the writer uses.
inline constexpr uint32_t kBentoTocObject = 1;
inline constexpr uint32_t kBentoTocType = 19;
inline constexpr uint32_t kBentoAsciiType = 21;
inline constexpr uint32_t kBentoTypeNameProperty = 23;
inline constexpr uint32_t kBentoPropertyNameProperty = 24;
inline constexpr uint32_t kBentoObjectReferencesProperty = 31;
inline constexpr uint32_t kBentoReferenceDataType = 32;
inline constexpr uint32_t kFirstUserObjectId = 0x10000;

class WriterSink;

class ContainerWriter {
 public:
  using ValueId = size_t;

  explicit ContainerWriter(ContainerOptions options = {});
  ~ContainerWriter();
  ContainerWriter(const ContainerWriter&) = delete;
  ContainerWriter& operator=(const ContainerWriter&) = delete;
  const ContainerOptions& options() const { return options_; }

  uint32_t newObjectId() { return nextId_++; }
  // The object that carries the global name, created on first use.
  uint32_t propertyId(const std::string& name);
  uint32_t typeId(const std::string& name);

  ValueId addValue(uint32_t object, uint32_t property, uint32_t type, DataSource data,
                   ValueLayout layout = {});
  ValueId addValue(uint32_t object, const std::string& property, const std::string& type,
                   DataSource data, ValueLayout layout = {});
  // A value of a known size whose bytes are computed once the heap is laid out
  // (for values that record file positions of other values).
  using Deferred = std::function<std::vector<uint8_t>(const ContainerWriter&)>;
  ValueId addDeferredValue(uint32_t object, const std::string& property, const std::string& type,
                           uint64_t size, Deferred make, ValueLayout layout = {});
  // Format 2: code 15 in this value's TOC group names its reference-recording object.
  void setReferenceList(ValueId value, uint32_t recordingObject);

  // Lays out and writes the file; throws std::runtime_error on I/O failure.
  void write(const std::filesystem::path& path);
  // The same file in memory (holes become zeros).
  std::vector<uint8_t> writeToMemory();

  // Valid after write():
  const std::vector<SegmentInfo>& segments(ValueId value) const;
  // File position of the value's byte at logicalOffset (throws for immediates).
  uint64_t fileOffset(ValueId value, uint64_t logicalOffset = 0) const;
  uint64_t valueSize(ValueId value) const;
  uint64_t tocOffset() const { return tocOffset_; }
  uint64_t tocSize() const { return tocSize_; }
  uint64_t fileSize() const { return fileSize_; }

 private:
  struct Value;
  void layout();
  std::vector<uint8_t> buildToc() const;
  std::vector<uint8_t> buildToc2(const std::vector<const Value*>& order) const;
  std::vector<uint8_t> buildToc1(const std::vector<const Value*>& order) const;
  std::vector<uint8_t> buildLabel() const;
  void emit(WriterSink& sink);
  std::vector<const Value*> tocOrder() const;

  ContainerOptions options_;
  uint32_t nextId_ = kFirstUserObjectId;
  std::map<std::string, uint32_t> propertyIds_, typeIds_;
  std::vector<std::unique_ptr<Value>> values_;
  std::vector<ValueId> nameValues_;
  ValueId tocSelfValue_ = 0, containerValue_ = 0, seedValue_ = 0;
  uint64_t heapEnd_ = 0, tocOffset_ = 0, tocSize_ = 0, fileSize_ = 0;
  bool extended_ = false;
  std::vector<uint8_t> toc_;
};

// ---- OMF layer --------------------------------------------------------------

enum class OmfRevision : uint8_t { Rev1, IMA, Rev2 };

struct Uid {
  int32_t prefix = 0;
  uint32_t major = 0;
  uint32_t minor = 0;
  bool operator==(const Uid&) const = default;
};

struct Rational {
  int32_t numerator = 0;
  int32_t denominator = 1;
};

// OMF types whose stored name differs by revision (omfi:Long vs omfi:Int32...).
enum class OmfType : uint8_t { Int8, UInt8, Int16, UInt16, Int32, UInt32, Int64 };

class OmfWriter {
 public:
  using ValueId = ContainerWriter::ValueId;

  struct Options {
    OmfRevision revision = OmfRevision::Rev2;
    Endian byteOrder = Endian::Little;  // OMF byte order (the HEAD's ByteOrder)
    // tocFormat is taken from the revision (1 for Rev1, 2 for IMA and Rev2)
    // unless forceTocFormat is set.
    ContainerOptions container;
    bool forceTocFormat = false;
    // Format 2: give every value that holds references a recording object.
    bool recordReferences = true;
    // Reference key = object ID + keyBias in values and recording objects
    // (0 = the toolkit's key = ID; non-zero only makes sense with recording objects).
    uint32_t keyBias = 0;
  };

  explicit OmfWriter(Options options);
  ContainerWriter& container() { return container_; }
  const ContainerWriter& container() const { return container_; }
  const Options& options() const { return options_; }
  bool rev1() const { return options_.revision != OmfRevision::Rev2; }

  // The revision's name for a type ("omfi:Long" in rev 1, "omfi:Int32" in rev 2).
  std::string typeName(OmfType t) const;
  // Rev 1 / IMA put the class tag in OMFI:ObjID (ObjectTag), rev 2 in
  // OMFI:OOBJ:ObjClass (ClassID).
  std::string classProperty() const { return rev1() ? "OMFI:ObjID" : "OMFI:OOBJ:ObjClass"; }

  // A new object with its class tag (4 characters). With objectOrder set (rev
  // 1 / IMA), the object carries its own OMFI:ByteOrder and its numeric values
  // are written in that order.
  uint32_t newObject(std::string_view classTag, std::optional<Endian> objectOrder = std::nullopt);
  // Adopts the HEAD (object 1) with its class tag and byte order.
  uint32_t head();
  Endian orderOf(uint32_t object) const;

  ValueId setBytes(uint32_t obj, const std::string& prop, const std::string& type, DataSource d,
                   ValueLayout layout = {});
  ValueId setInt(uint32_t obj, const std::string& prop, OmfType t, int64_t v,
                 std::optional<std::string> typeOverride = std::nullopt);
  // An integer of `width` bytes under an explicit type name.
  ValueId setIntAs(uint32_t obj, const std::string& prop, const std::string& type, int width, int64_t v);
  ValueId setBoolean(uint32_t obj, const std::string& prop, bool v);
  ValueId setRational(uint32_t obj, const std::string& prop, Rational r,
                      const std::string& type = "omfi:Rational");
  ValueId setUid(uint32_t obj, const std::string& prop, Uid uid);
  ValueId setString(uint32_t obj, const std::string& prop, std::string_view s,
                    const std::string& type = "omfi:String");
  ValueId setTag(uint32_t obj, const std::string& prop, const std::string& type, std::string_view tag4);
  ValueId setVersion(uint32_t obj, const std::string& prop, uint8_t major, uint8_t minor);
  ValueId setTimeStamp(uint32_t obj, const std::string& prop, uint32_t seconds, bool gmt = false);
  ValueId setInt32Array(uint32_t obj, const std::string& prop, const std::vector<int32_t>& v);
  // UInt16 count, then elements; count defaults to the toolkit's (0xFFFF from 4096 on).
  ValueId setPosition32Array(uint32_t obj, const std::string& prop, const std::vector<uint32_t>& v,
                             std::optional<uint16_t> count = std::nullopt, ValueLayout layout = {});
  ValueId setPosition64Array(uint32_t obj, const std::string& prop, const std::vector<uint64_t>& v,
                             std::optional<uint16_t> count = std::nullopt, ValueLayout layout = {});
  // References: 4-byte key (metadata order) in rev 2; key + 4 zero bytes in rev 1 / IMA.
  ValueId setObjRef(uint32_t obj, const std::string& prop, uint32_t target);
  ValueId setObjRefArray(uint32_t obj, const std::string& prop, const std::vector<uint32_t>& targets,
                         ValueLayout layout = {}, std::optional<uint16_t> count = std::nullopt);
  // Rev 1 / IMA MobIndex: count, then (UID, 8-byte reference) entries.
  ValueId setMobIndex(uint32_t obj, const std::string& prop,
                      const std::vector<std::pair<Uid, uint32_t>>& entries,
                      std::optional<uint16_t> count = std::nullopt);

  void write(const std::filesystem::path& path) { container_.write(path); }
  std::vector<uint8_t> writeToMemory() { return container_.writeToMemory(); }

  // Encoders for callers that build values by hand.
  std::vector<uint8_t> refBytes(uint32_t target) const;
  static uint16_t arrayCount(size_t n) { return (n & 0x7FFF000) ? 0xFFFF : static_cast<uint16_t>(n); }

 private:
  ValueId addReferencing(uint32_t obj, const std::string& prop, const std::string& type,
                         std::vector<uint8_t> bytes, const std::vector<uint32_t>& targets,
                         ValueLayout layout);
  ContainerOptions containerOptionsFor(const Options& o);

  Options options_;
  ContainerWriter container_;
  std::map<uint32_t, Endian> objectOrder_;
};

// ---- whole files ------------------------------------------------------------

enum class DataClass : uint8_t { IDAT, JPEG, MPEG, TIFF, WAVE, AIFC };
enum class LengthType : uint8_t { Auto, Length32, Length64, Long };

struct Locator {
  std::string kind;  // "DOSL", "UNXL", "WINL", "MACL", "TXTL", "NETL"
  std::string path;
};

// A picture descriptor. Every unset field is left out of the file.
// Integer fields are written under the revision's Int32 name (omfi:Long /
// omfi:Int32) unless typeNames overrides it for that property name.
struct CdciDescriptor {
  std::string descriptorClass = "CDCI";  // "JPED", "MPGI", "RGBA", ...
  std::optional<std::string> Compression;
  std::optional<int32_t> StoredWidth, StoredHeight;
  std::optional<int32_t> SampledWidth, SampledHeight, SampledXOffset, SampledYOffset;
  std::optional<int32_t> DisplayWidth, DisplayHeight, DisplayXOffset, DisplayYOffset;
  std::optional<int16_t> FrameLayout;  // stored value: 0 full frame, 1 separate, 2 one field, 3 mixed
  std::optional<std::vector<int32_t>> VideoLineMap;
  std::optional<Rational> ImageAspectRatio;
  std::optional<int64_t> Length;
  LengthType lengthType = LengthType::Auto;  // Auto: omfi:Long (rev 1) / omfi:Length32 (rev 2)
  std::optional<Rational> SampleRate;         // omfi:ExactEditRate in rev 1, omfi:Rational in rev 2
  std::optional<bool> IsOMFI;
  std::optional<int32_t> ComponentWidth;
  std::optional<uint32_t> HorizontalSubsampling;
  std::optional<int32_t> VerticalSubsampling;
  std::optional<uint32_t> ColorSiting;
  std::optional<uint32_t> BlackReferenceLevel, WhiteReferenceLevel, ColorRange;
  std::optional<int16_t> PaddingBits;
  std::optional<int32_t> ImageAlignmentFactor, ClientFillStart, ClientFillEnd, AlphaTransparency;
  std::optional<int32_t> FirstFrameOffset, DIDResolutionID;
  std::optional<std::string> DIDCompressMethod;
  std::optional<int16_t> FrameIndexByteOrder;
  // RGBA: component letters and their bit sizes, 8 bytes each as stored
  // (zero-terminated when shorter), as omfi:CompCodeArray / omfi:CompSizeArray.
  std::optional<std::string> PixelLayout;
  std::optional<std::vector<uint8_t>> PixelStructure;
  // JPED: OMFI:JPED:OffsetToFrameIndexes (Int64) computed from the layout.
  bool offsetToFrameIndexes = false;
  std::vector<Locator> locators;
  std::map<std::string, std::string> typeNames;  // property name -> type name
  // Further properties written as given: name -> (type name, value bytes),
  // e.g. "AJPG" media's OMFI:JPED:QntznTbl.
  std::map<std::string, std::pair<std::string, std::vector<uint8_t>>> extraProperties;
  std::optional<Endian> objectOrder;             // rev 1 / IMA per-object ByteOrder

  // The fixtures' values: 8-bit 4:2:2, levels 16/235/225, aspect 4/3, IsOMFI.
  static CdciDescriptor typical(std::string compression, int32_t width, int32_t height,
                                int16_t layout, Rational rate, int64_t frames,
                                std::vector<int32_t> lineMap);
};

// A timecode track (TCCP): revision 2 writes Start, FPS and Drop; revision 1
// StartTC, FPS and Flags (bit 0: drop frame).
struct TimecodeTrack {
  int64_t start = 0;  // the timecode of the mob's position 0, in frames
  uint16_t fps = 25;
  bool drop = false;
  Rational editRate{25, 1};  // the track's edit rate
};

// The tape mob a file mob's clip was taken from: a source mob with a tape
// descriptor (MDTP; revision 1: MobKind 2) and a timecode track.
struct TapeSource {
  std::optional<TimecodeTrack> timecode = TimecodeTrack{};  // none: the tape has no timecode track
  int64_t clipStart = 0;            // the file mob's clip: where it starts on the tape
  std::optional<Uid> tapeMobId;     // default: made up
  std::optional<Uid> clipSourceId;  // the file mob's clip names this instead (a broken chain)
  // A further slot on the tape mob with a source clip to this mob (a chain
  // that goes on, or loops back when it names the file mob).
  std::optional<Uid> tapeClipSourceId;
};

struct MediaSpec {
  DataClass dataClass = DataClass::IDAT;
  // Picture media: a CDCI-family descriptor. Audio media (WAVE/AIFC data):
  // a WAVD/AIFD descriptor with SampleRate and Length from `descriptor`.
  CdciDescriptor descriptor;
  DataSource data;
  ValueLayout dataLayout;
  bool dataAsVarLenBytes = false;  // rev-1 conversions store image data as omfi:VarLenBytes
  // JPEG: N + 1 positions relative to the image data. Positions < 2^32 go to
  // OMFI:JPEG:FrameIndex, larger ones to OMFI:JPEG:FrameIndexExt.
  std::optional<std::vector<uint64_t>> frameIndex;
  std::optional<uint16_t> frameIndexCount;  // stored count override
  ValueLayout frameIndexLayout;
  std::string name = "clip";
  std::optional<Uid> mobId;      // default: made up, distinct per media
  std::optional<Uid> mdatMobId;  // default: the file mob's ID
  // Rev 1: converted files carry OMFI:MDAT:MobID on IDAT/JPEG too.
  bool rev1MdatMobId = false;
  bool withMediaData = true;  // false: a file mob for media outside the file
  bool withMasterMob = true;
  std::optional<TapeSource> tape;                 // the file mob's clip leads to a tape mob
  std::optional<TimecodeTrack> masterTimecode;    // a timecode track on the master mob itself
};

// What a callback that adds composition mobs to a file may refer to.
struct CompositionContext {
  std::vector<Uid> masterMobIds;  // per media with a master mob, in media order
  std::vector<Uid> fileMobIds;    // per media
  uint32_t pictureKind = 0, soundKind = 0;  // revision 2 DDEF objects
};
class OmfWriter;
using CompositionBuilder = std::function<std::vector<uint32_t>(OmfWriter&, const CompositionContext&)>;

struct OmfFileSpec {
  OmfWriter::Options omf;
  std::vector<MediaSpec> media;  // in media-list and mob order
  bool classDictionary = true;
  bool definitionObjects = true;  // rev 2 DDEFs
  bool identification = true;
  bool writeVersion = true;
  std::optional<uint8_t> version;  // HEAD version major (default 1 or 2 by revision)
  uint8_t versionMinor = 0;
  // A composition mob (rev 2 CMOB; rev 1 MOBJ with usage 0) whose clip uses
  // the first master mob, listed before all other mobs.
  bool compositionMob = false;
  // Revision 2: further mobs (compositions, as a rule) that the callback
  // makes once the media's mobs exist; listed first in HEAD:Mobs.
  CompositionBuilder compositions;
  uint32_t timeStamp = 0x6B20BC6C;
  // For broken files: the stored count of the HEAD's media list, object IDs
  // (existing or not) appended to that list, and extra class dictionary
  // entries (class, parent class; parents may form loops).
  std::optional<uint16_t> mediaDataCount;
  std::vector<uint32_t> extraMediaDataRefs;
  std::vector<std::pair<std::string, std::string>> extraClasses;
};

// Where things ended up, for tests that check positions.
struct WrittenMedia {
  uint64_t dataOffset = 0;  // file position of the first image-data byte (0 if none/immediate)
  uint64_t dataSize = 0;
  std::vector<SegmentInfo> dataSegments;
  uint64_t frameIndexOffset = 0;  // file position of OMFI:JPEG:FrameIndex (its count)
  uint32_t fileMobObject = 0, descriptorObject = 0, dataObject = 0;
  Uid mobId;
};
struct WrittenOmf {
  uint64_t fileSize = 0;
  std::vector<WrittenMedia> media;
};

WrittenOmf writeOmf(const std::filesystem::path& path, const OmfFileSpec& fileSpec);

// Raw media of one codec wrapped the way the fixtures are.
struct VideoWrapOptions {
  std::string codec = "DV/C";  // "AUNC", "JFIF", "DV/C", "MPG2"
  OmfRevision revision = OmfRevision::Rev2;
  Endian byteOrder = Endian::Little;
  int32_t width = 720;
  int32_t height = 0;  // stored height (per field for two-field media); 0 = codec default
  std::optional<int16_t> layout;  // stored FrameLayout; default per codec
  Rational rate{25, 1};
  std::optional<std::vector<int32_t>> lineMap;
  DataSource data;                               // AUNC / DV/C / MPG2 bytes
  std::vector<std::filesystem::path> jpegFields;  // JFIF: field files, two per frame, in order
  std::optional<uint64_t> frameSize;  // bytes per frame (MPG2 when constant; AUNC/DV default)
  std::optional<int64_t> frames;      // default: data size / frame size
  int32_t auncFill = 4;               // AUNC: FF FF FF D9 after each field (0 = none)
  uint64_t segmentSize = 0;           // split the image data into segments of this size
};

// The MediaSpec writeVideoOmf would use (tests adjust it before writeOmf).
MediaSpec videoMedia(const VideoWrapOptions& o);
WrittenOmf writeVideoOmf(const std::filesystem::path& path, const VideoWrapOptions& o);

// ---- broken files -----------------------------------------------------------

// Places in a well-formed file where a truncation is interesting.
struct TruncationPoint {
  std::string what;
  uint64_t size;  // keep this many bytes
};
std::vector<TruncationPoint> truncationPoints(const std::filesystem::path& wellFormed);
// The first `size` bytes of `from`; with keepLabel the original 24-byte label
// is appended, so the file still looks like OMF but its TOC and values run
// past the end.
void writeTruncated(const std::filesystem::path& from, const std::filesystem::path& to, uint64_t size,
                    bool keepLabel = false);

enum class Malformation : uint8_t {
  EmptyFile,
  NotOmf,               // text file of a few hundred bytes
  BadMagic,             // label magic off by one byte
  TocOffsetPastEnd,     // label TOC offset beyond the file
  TocSizePastEnd,       // label TOC size running past the label
  ValueOffsetPastEnd,   // image data segment offset beyond the file
  ValueLengthPastEnd,   // image data segment length running past the file
  ValueLengthHuge,      // image data length 2^63 (format-2 code 25)
  ArrayCountLies,       // HEAD media list count says 200 for 1 element
  FrameIndexCountLies,  // JPEG frame index count 0xFFFF, 3 frames stored
  MissingReference,     // media list points at an object that does not exist
  ReferenceCycle,       // the descriptor's class and its parent name each other in the class dictionary
  AbsurdSizes,          // descriptor: StoredWidth/Height 0x7FFFFFFF, Length 2^31-1
  ZeroSizes,            // descriptor: StoredWidth/Height 0, Length 0 (converted files)
  TocUnknownCode,       // a reserved TOC code (16) in the middle of the TOC
  TocEntryCrossesEnd,   // TOC ends inside an entry
};
struct MalformationInfo {
  Malformation m;
  const char* name;
};
const std::vector<MalformationInfo>& allMalformations();
// Writes one broken file (revision 2, small JFIF or DV media unless the case needs otherwise).
void writeMalformed(const std::filesystem::path& path, Malformation m,
                    OmfRevision revision = OmfRevision::Rev2);

}  // namespace omfsrc::testing
