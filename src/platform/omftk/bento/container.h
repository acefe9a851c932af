// A Bento container opened for reading: the label at the end of the file, the
// table of contents (TOC format 1 or 2), and random-access reads of values.
//
// Model: every value is addressed by (object, property, type) ids and is the
// concatenation of its segments in TOC order.  A segment is a range of the file
// or up to four immediate bytes held in the TOC.  Opening reads the label and
// the TOC (and the global-name strings) only; value bytes are read on demand.
//
// This layer knows no OMF class: ids are Bento ids and names are opaque text.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/omftk/bento/byte_source.h"

namespace omftk::bento {

enum class ByteOrder : uint8_t { Little, Big };

enum class Status {
  Ok,
  NotBento,      // no label with the Bento magic at the end
  BadToc,        // label or TOC damaged (bad code, ranges outside the file)
  TooLarge,      // a size from the file exceeds what we accept to handle
  EndOfData,     // read past the end of a value; what exists was delivered
  ReadFailed,    // the byte source refused a range it should hold
  BadReference,  // a reference key names no object
  Immediate,     // a file position was asked of immediate bytes
};

// Predefined Bento ids used here (the container library's standard objects).
inline constexpr uint32_t kTocObjectId = 1;         // also the OMF head object
inline constexpr uint32_t kGlobalTypeName = 23;     // property of a type descriptor
inline constexpr uint32_t kGlobalPropertyName = 24; // property of a property descriptor
inline constexpr uint32_t kObjectReferences = 31;   // property of a reference-recording object
inline constexpr uint32_t kFirstUserId = 0x10000;   // ids below are Bento's own

struct Segment {
  uint64_t offset;   // file offset (non-immediate)
  uint64_t length;
  uint64_t logical;  // offset of the segment's first byte inside its value
  uint8_t bytes[4];  // immediate bytes, in file order (never swapped)
  bool immediate;
};

struct Value {
  uint32_t object;
  uint32_t property;
  uint32_t type;
  uint32_t referenceList;  // recording object id (TOC format 2), 0 when none
  uint32_t firstSegment;
  uint32_t segmentCount;
  uint64_t length;         // sum of the segment lengths
};

struct Object {
  uint32_t id;
  uint32_t firstValue;
  uint32_t valueCount;
};

class Container {
 public:
  // Segments beyond this many make the TOC "too large": each costs 40 bytes of
  // memory, and no real OMF file comes near it.
  static constexpr size_t kMaxSegments = size_t{1} << 24;

  // Opens the container on `source`.  On failure `error` tells what and where.
  static Status open(std::unique_ptr<ByteSource> source, std::unique_ptr<Container>* out,
                     std::string* error);

  int tocFormat() const { return tocFormat_; }
  ByteOrder metadataOrder() const { return order_; }
  bool extendedLabel() const { return extendedLabel_; }
  uint64_t tocOffset() const { return tocOffset_; }
  uint64_t tocSize() const { return tocSize_; }
  const ByteSource& source() const { return *source_; }

  // Every object of the TOC, ascending by id.
  const std::vector<Object>& objects() const { return objects_; }
  const Object* findObject(uint32_t id) const;
  // An object's values in the order the TOC first names them.
  std::span<const Value> values(const Object& object) const {
    return {values_.data() + object.firstValue, object.valueCount};
  }
  std::span<const Segment> segments(const Value& value) const {
    return {segments_.data() + value.firstSegment, value.segmentCount};
  }
  // The first value of `object` under `property` (any type), or null.
  const Value* findValue(const Object& object, uint32_t property) const;
  // Global property or type name of descriptor object `id` (NUL stripped), or null.
  const std::string* globalName(uint32_t id) const;
  // Ids of every object that carries a global property name, ascending.
  const std::vector<uint32_t>& propertyDescriptors() const { return propertyDescriptors_; }

  // Copies up to `length` bytes at logical `offset` of `value`.  Fewer bytes
  // exist: EndOfData, with the count delivered in `delivered`.  One read per
  // segment touched, straight into `buffer`.
  Status read(const Value& value, uint64_t offset, void* buffer, size_t length,
              size_t* delivered) const;
  // File position of the byte at logical `offset`; Immediate for TOC-held bytes.
  Status filePosition(const Value& value, uint64_t offset, uint64_t* position) const;
  // Object id named by reference `key` stored inside `holder` (format 2 looks the
  // key up in the holder's recording object; otherwise the key is the id).
  Status resolveReference(const Value& holder, uint32_t key, uint32_t* objectId) const;

  // Integers in metadata (Bento) byte order.
  uint16_t u16(const uint8_t* p) const;
  uint32_t u32(const uint8_t* p) const;
  uint64_t u64(const uint8_t* p) const;

 private:
  Container() = default;
  Status readLabel(std::string* error);
  Status parseToc(std::string* error);
  Status parseFormat1(std::string* error);
  Status parseFormat2(std::string* error);
  Status finish(std::string* error);
  Status readNames(std::string* error);
  bool lookUpKey(uint32_t recordingObject, uint32_t key, uint32_t* objectId) const;

  // Raw parse output, before grouping: values in first-seen order (only
  // object, property, type, referenceList and segmentCount are set).
  using RawValue = Value;
  uint32_t valueFor(uint32_t object, uint32_t property, uint32_t type);
  Status addSegment(uint32_t valueIndex, const Segment& segment, std::string* error);

  std::unique_ptr<ByteSource> source_;
  int tocFormat_ = 0;
  ByteOrder order_ = ByteOrder::Little;
  bool extendedLabel_ = false;
  uint32_t blockSize_ = 1024;
  uint64_t tocOffset_ = 0;
  uint64_t tocSize_ = 0;

  // Parse state.  Values are found by their (object, property, type) triple
  // in an open-addressing table (linear probing, power-of-two size, at most
  // half full): one probe per TOC entry that changes the triple, no node
  // allocations, which keeps a 100,000-object TOC well inside the open budget.
  struct TripleSlot {
    uint32_t object, property, type;
    uint32_t value;  // UINT32_MAX: empty
  };
  std::vector<TripleSlot> tripleTable_;
  size_t tripleCount_ = 0;
  void growTripleTable();
  uint32_t tableFind(uint32_t object, uint32_t property, uint32_t type, bool insert);
  // The current run of TOC entries for one object (see valueFor).
  bool haveRun_ = false;
  bool runHashed_ = false;
  bool mayRepeat_ = false;
  uint32_t runObject_ = 0;
  uint32_t maxObject_ = 0;
  size_t runStart_ = 0;
  std::vector<RawValue> rawValues_;
  std::vector<Segment> rawSegments_;
  std::vector<uint32_t> rawSegmentValue_;
  uint32_t lastValue_ = UINT32_MAX;
  uint32_t lastObject_ = 0, lastProperty_ = 0, lastType_ = 0;

  // Final tables.
  std::vector<Object> objects_;
  std::vector<Value> values_;
  std::vector<Segment> segments_;
  std::unordered_map<uint32_t, std::string> names_;
  std::vector<uint32_t> propertyDescriptors_;
  // Recording-object pairs (key, object id), loaded on first use.
  mutable std::unordered_map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>> referenceCache_;
};

}  // namespace omftk::bento
