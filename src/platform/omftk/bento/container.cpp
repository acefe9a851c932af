#include "platform/omftk/bento/container.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace omftk::bento {
namespace {

constexpr uint8_t kMagic[8] = {0xA4, 0x43, 0x4D, 0xA5, 0x48, 0x64, 0x72, 0xD7};
// The extended (64-bit) label that precedes the standard one differs only in
// its first byte.
constexpr uint8_t kExtendedMagic[8] = {0xA5, 0x43, 0x4D, 0xA5, 0x48, 0x64, 0x72, 0xD7};
constexpr size_t kLabelSize = 24;

// Format-2 TOC codes.
enum TocCode : uint8_t {
  kNewObject = 1,
  kNewProperty = 2,
  kNewType = 3,
  kExplicitGen = 4,
  kOffset4Len4 = 5,
  kContdOffset4Len4 = 6,
  kOffset8Len4 = 7,
  kContdOffset8Len4 = 8,
  kImmediate0 = 9,
  kImmediate1 = 10,
  kImmediate4 = 13,
  kContdImmediate4 = 14,
  kReferenceListId = 15,
  kEndOfBuffer = 24,
  kOffset8Len8 = 25,
  kContdOffset8Len8 = 26,
  kNop = 0xFF,
};

// Data bytes that follow each format-2 code; -1 marks codes that never occur.
constexpr int dataBytes(uint8_t code) {
  switch (code) {
    case 1: return 12;
    case 2: return 8;
    case 3: case 4: return 4;
    case 5: case 6: return 8;
    case 7: case 8: return 12;
    case 9: return 0;
    case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 17: return 4;
    case 18: case 19: case 20: return 8;
    case 21: case 22: case 23: return 12;
    case 24: return 0;
    case 25: case 26: return 16;
    case 0xFF: return 0;
    default: return -1;
  }
}

std::string at(uint64_t position) { return " at TOC byte " + std::to_string(position); }

// Streams the TOC through a small window so that a TOC of any size is never
// held whole; entries are at most 17 bytes.
class TocReader {
 public:
  TocReader(const ByteSource& source, uint64_t begin, uint64_t size)
      : source_(source), begin_(begin), size_(size) {}
  uint64_t position() const { return pos_; }
  uint64_t remaining() const { return size_ - pos_; }
  void seek(uint64_t pos) { pos_ = pos; }
  // Points `out` at the next `n` bytes and advances; false when they are not
  // all inside the TOC or cannot be read.
  bool take(size_t n, const uint8_t** out) {
    if (n > remaining()) return false;
    if (pos_ < windowStart_ || pos_ - windowStart_ + n > windowLength_) {
      uint64_t want = std::min<uint64_t>(sizeof window_, size_ - pos_);
      if (!source_.read(begin_ + pos_, window_, static_cast<size_t>(want))) return false;
      windowStart_ = pos_;
      windowLength_ = want;
    }
    *out = window_ + (pos_ - windowStart_);
    pos_ += n;
    return true;
  }

 private:
  const ByteSource& source_;
  uint64_t begin_, size_;
  uint64_t pos_ = 0;
  uint64_t windowStart_ = 0, windowLength_ = 0;
  uint8_t window_[64 * 1024];
};

}  // namespace

uint16_t Container::u16(const uint8_t* p) const {
  return order_ == ByteOrder::Little ? static_cast<uint16_t>(p[0] | p[1] << 8)
                                     : static_cast<uint16_t>(p[1] | p[0] << 8);
}
uint32_t Container::u32(const uint8_t* p) const {
  return order_ == ByteOrder::Little
             ? (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24)
             : (uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[0]} << 24);
}
uint64_t Container::u64(const uint8_t* p) const {
  uint64_t a = u32(p), b = u32(p + 4);
  return order_ == ByteOrder::Little ? (a | b << 32) : (b | a << 32);
}

Status Container::open(std::unique_ptr<ByteSource> source, std::unique_ptr<Container>* out,
                       std::string* error) {
  std::string scratch;
  if (!error) error = &scratch;
  std::unique_ptr<Container> c(new Container());
  c->source_ = std::move(source);
  Status s = c->readLabel(error);
  if (s == Status::Ok) s = c->parseToc(error);
  if (s == Status::Ok) s = c->finish(error);
  if (s == Status::Ok) s = c->readNames(error);
  if (s == Status::Ok) *out = std::move(c);
  return s;
}

Status Container::readLabel(std::string* error) {
  const uint64_t fileSize = source_->size();
  if (fileSize < kLabelSize) {
    *error = "file of " + std::to_string(fileSize) + " bytes is too small for a container label";
    return Status::NotBento;
  }
  uint64_t labelAt = fileSize - kLabelSize;
  uint8_t label[kLabelSize];
  if (!source_->read(labelAt, label, sizeof label)) {
    *error = "cannot read the container label";
    return Status::NotBento;
  }
  if (std::memcmp(label, kMagic, sizeof kMagic) != 0) {
    *error = "no container label magic at byte " + std::to_string(labelAt);
    return Status::NotBento;
  }
  // The metadata byte order shows in the major-version bytes (01 00 / 02 00 is
  // little-endian, 00 01 / 00 02 big-endian); the flags field agrees in every
  // file seen and only decides when the version bytes are ambiguous.
  if (label[12] != 0 && label[13] == 0) {
    order_ = ByteOrder::Little;
  } else if (label[12] == 0 && label[13] != 0) {
    order_ = ByteOrder::Big;
  } else {
    order_ = (label[8] | label[9]) ? ByteOrder::Little : ByteOrder::Big;
  }
  uint16_t bufSize = u16(label + 10);
  uint16_t major = u16(label + 12);
  uint16_t minor = u16(label + 14);
  tocOffset_ = u32(label + 16);
  tocSize_ = u32(label + 20);
  if (major != 1 && major != 2) {
    *error = "unsupported container version " + std::to_string(major);
    return Status::BadToc;
  }
  tocFormat_ = major;
  uint64_t tocLimit = labelAt;  // the TOC must end before the label(s)
  if (minor == 1 && tocSize_ == 0 && labelAt >= kLabelSize) {
    uint8_t ext[kLabelSize];
    if (source_->read(labelAt - kLabelSize, ext, sizeof ext) &&
        std::memcmp(ext, kExtendedMagic, sizeof kExtendedMagic) == 0) {
      extendedLabel_ = true;
      tocOffset_ = u64(ext + 8);
      tocSize_ = u64(ext + 16);
      tocLimit = labelAt - kLabelSize;
    }
  }
  if (tocSize_ == 0 || tocOffset_ > tocLimit || tocSize_ > tocLimit - tocOffset_) {
    *error = "TOC at " + std::to_string(tocOffset_) + " of " + std::to_string(tocSize_) +
             " bytes does not lie inside the file before the label";
    return Status::BadToc;
  }
  // A block size of 0, or one larger than the TOC, falls back to the TOC's own
  // size rounded up to whole kilobytes, as the container library does.
  uint64_t block = uint64_t{bufSize} * 1024;
  if (block == 0 || block > tocSize_) block = (tocSize_ / 1024 + 1) * 1024;
  blockSize_ = block > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(block);
  return Status::Ok;
}

namespace {
size_t tripleHash(uint32_t object, uint32_t property, uint32_t type) {
  // splitmix64's finaliser over the packed triple: every output bit depends
  // on every input bit, so the low bits that pick a slot are well spread.
  uint64_t x = (uint64_t{object} << 32 | property) ^ (uint64_t{type} * 0x9E3779B97F4A7C15ull);
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return static_cast<size_t>(x);
}
}  // namespace

void Container::growTripleTable() {
  std::vector<TripleSlot> old = std::move(tripleTable_);
  tripleTable_.assign(std::max<size_t>(1024, old.size() * 2), TripleSlot{0, 0, 0, UINT32_MAX});
  const size_t mask = tripleTable_.size() - 1;
  for (const TripleSlot& s : old) {
    if (s.value == UINT32_MAX) continue;
    size_t i = tripleHash(s.object, s.property, s.type) & mask;
    while (tripleTable_[i].value != UINT32_MAX) i = (i + 1) & mask;
    tripleTable_[i] = s;
  }
}

uint32_t Container::tableFind(uint32_t object, uint32_t property, uint32_t type, bool insert) {
  if (insert && (tripleCount_ + 1) * 2 > tripleTable_.size()) growTripleTable();
  if (tripleTable_.empty()) return UINT32_MAX;
  const size_t mask = tripleTable_.size() - 1;
  for (size_t i = tripleHash(object, property, type) & mask;; i = (i + 1) & mask) {
    TripleSlot& s = tripleTable_[i];
    if (s.value == UINT32_MAX) {
      if (!insert) return UINT32_MAX;
      s = {object, property, type, static_cast<uint32_t>(rawValues_.size())};
      ++tripleCount_;
      rawValues_.push_back({object, property, type, 0, 0, 0, 0});
      return s.value;
    }
    if (s.object == object && s.property == property && s.type == type) return s.value;
  }
}

// The value a TOC entry adds to.  Toolkit-written TOCs name each object in
// one run of entries, in ascending id order, so a value is looked up among
// its object's run only: a short linear scan, with the hash table taking over
// for runs of more than 32 values.  An object that shows up again after
// another one (or out of order) may repeat values of its earlier run; those
// are merged once the whole TOC is read (finish).
uint32_t Container::valueFor(uint32_t object, uint32_t property, uint32_t type) {
  if (lastValue_ != UINT32_MAX && object == lastObject_ && property == lastProperty_ &&
      type == lastType_)
    return lastValue_;
  if (!haveRun_ || object != runObject_) {
    if (haveRun_ && object <= maxObject_) mayRepeat_ = true;
    maxObject_ = haveRun_ ? std::max(maxObject_, object) : object;
    haveRun_ = true;
    runObject_ = object;
    runStart_ = rawValues_.size();
    runHashed_ = false;
  }
  uint32_t v = UINT32_MAX;
  if (!runHashed_ && rawValues_.size() - runStart_ > 32) {
    for (size_t i = runStart_; i < rawValues_.size(); ++i) {
      const RawValue& r = rawValues_[i];
      if (tableFind(r.object, r.property, r.type, false) == UINT32_MAX) {
        if ((tripleCount_ + 1) * 2 > tripleTable_.size()) growTripleTable();
        const size_t mask = tripleTable_.size() - 1;
        size_t at = tripleHash(r.object, r.property, r.type) & mask;
        while (tripleTable_[at].value != UINT32_MAX) at = (at + 1) & mask;
        tripleTable_[at] = {r.object, r.property, r.type, static_cast<uint32_t>(i)};
        ++tripleCount_;
      }
    }
    runHashed_ = true;
  }
  if (runHashed_) {
    v = tableFind(object, property, type, true);
  } else {
    for (size_t i = runStart_; i < rawValues_.size(); ++i) {
      if (rawValues_[i].property == property && rawValues_[i].type == type) {
        v = static_cast<uint32_t>(i);
        break;
      }
    }
    if (v == UINT32_MAX) {
      v = static_cast<uint32_t>(rawValues_.size());
      rawValues_.push_back({object, property, type, 0, 0, 0, 0});
    }
  }
  lastObject_ = object;
  lastProperty_ = property;
  lastType_ = type;
  lastValue_ = v;
  return v;
}

Status Container::addSegment(uint32_t valueIndex, const Segment& segment, std::string* error) {
  if (rawSegments_.size() >= kMaxSegments) {
    *error = "TOC holds more than " + std::to_string(kMaxSegments) + " value segments";
    return Status::TooLarge;
  }
  if (!segment.immediate && !source_->contains(segment.offset, segment.length)) {
    *error = "value segment at " + std::to_string(segment.offset) + " of " +
             std::to_string(segment.length) + " bytes lies outside the file (object " +
             std::to_string(rawValues_[valueIndex].object) + ", property " +
             std::to_string(rawValues_[valueIndex].property) + ")";
    return Status::BadToc;
  }
  rawSegments_.push_back(segment);
  rawSegmentValue_.push_back(valueIndex);
  rawValues_[valueIndex].segmentCount++;
  return Status::Ok;
}

Status Container::parseToc(std::string* error) {
  // Rough reservation from the TOC size (at least 9 bytes per format-2 segment
  // entry, 24 per format-1 record), capped so a lying size cannot reserve much.
  size_t guess = static_cast<size_t>(std::min<uint64_t>(tocSize_ / 12, 1u << 20));
  rawSegments_.reserve(guess);
  rawSegmentValue_.reserve(guess);
  rawValues_.reserve(guess);
  return tocFormat_ == 1 ? parseFormat1(error) : parseFormat2(error);
}

Status Container::parseFormat1(std::string* error) {
  TocReader toc(*source_, tocOffset_, tocSize_);
  const uint64_t count = tocSize_ / 24;  // a trailing partial record is ignored
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* r;
    if (!toc.take(24, &r)) {
      *error = "cannot read TOC record " + std::to_string(i);
      return Status::ReadFailed;
    }
    // Property and type ids keep only their low 24 bits: a "40-bit" writer
    // build put offset bits in the top byte, which we do not trust.
    uint32_t object = u32(r);
    uint32_t property = u32(r + 4) & 0x00FFFFFF;
    uint32_t type = u32(r + 8) & 0x00FFFFFF;
    uint16_t flags = u16(r + 22);
    Segment seg{};
    seg.length = u32(r + 16);
    seg.immediate = (flags & 0x0001) != 0;
    if (seg.immediate) {
      if (seg.length > 4) {
        *error = "immediate value of " + std::to_string(seg.length) + " bytes" + at(i * 24);
        return Status::BadToc;
      }
      std::memcpy(seg.bytes, r + 12, 4);
    } else {
      seg.offset = u32(r + 12);
    }
    if (Status s = addSegment(valueFor(object, property, type), seg, error); s != Status::Ok)
      return s;
  }
  return Status::Ok;
}

Status Container::parseFormat2(std::string* error) {
  TocReader toc(*source_, tocOffset_, tocSize_);
  bool haveObject = false;
  uint32_t object = 0, property = 0, type = 0;
  while (toc.remaining() > 0) {
    const uint64_t codeAt = toc.position();
    const uint8_t* p;
    if (!toc.take(1, &p)) {
      *error = "cannot read the TOC" + at(codeAt);
      return Status::ReadFailed;
    }
    const uint8_t code = *p;
    if (code == kNop) continue;
    if (code == kEndOfBuffer) {
      // The rest of this block is padding: go on at the next block boundary.
      uint64_t next = (codeAt / blockSize_ + 1) * blockSize_;
      toc.seek(std::min(next, tocSize_));
      continue;
    }
    int n = dataBytes(code);
    if (n < 0) {
      *error = "invalid TOC code " + std::to_string(code) + at(codeAt);
      return Status::BadToc;
    }
    const uint8_t* d = nullptr;
    if (n > 0 && !toc.take(static_cast<size_t>(n), &d)) {
      *error = "TOC entry with code " + std::to_string(code) + " runs past the TOC end" + at(codeAt);
      return Status::BadToc;
    }
    if (code == kNewObject) {
      object = u32(d);
      property = u32(d + 4);
      type = u32(d + 8);
      haveObject = true;
      continue;
    }
    if (code == kExplicitGen || (code >= 16 && code <= 23)) continue;  // generations, reserved codes
    if (!haveObject) {
      *error = "TOC entry with code " + std::to_string(code) + " before the first object" + at(codeAt);
      return Status::BadToc;
    }
    if (code == kNewProperty) {
      property = u32(d);
      type = u32(d + 4);
      continue;
    }
    if (code == kNewType) {
      type = u32(d);
      continue;
    }
    uint32_t v = valueFor(object, property, type);
    if (code == kReferenceListId) {
      rawValues_[v].referenceList = u32(d);
      continue;
    }
    Segment seg{};
    switch (code) {
      case kOffset4Len4:
      case kContdOffset4Len4:
        seg.offset = u32(d);
        seg.length = u32(d + 4);
        break;
      case kOffset8Len4:
      case kContdOffset8Len4:
        seg.offset = u64(d);
        seg.length = u32(d + 8);
        break;
      case kOffset8Len8:
      case kContdOffset8Len8:
        seg.offset = u64(d);
        seg.length = u64(d + 8);
        break;
      case kImmediate0:
        seg.immediate = true;
        break;
      default:  // Immediate1..4 and ContdImmediate4: raw value bytes, never swapped
        seg.immediate = true;
        seg.length = code == kContdImmediate4 ? 4 : static_cast<uint64_t>(code - kImmediate1 + 1);
        std::memcpy(seg.bytes, d, 4);
        break;
    }
    if (Status s = addSegment(v, seg, error); s != Status::Ok) return s;
  }
  return Status::Ok;
}

Status Container::finish(std::string* error) {
  const size_t nRaw = rawValues_.size();
  // Values of objects named in more than one run: fold each repeated triple
  // into its first value (segments keep TOC order, see below).
  if (mayRepeat_) {
    std::vector<uint32_t> canon(nRaw);
    tripleTable_ = {};
    tripleCount_ = 0;
    std::vector<RawValue> kept;
    std::swap(kept, rawValues_);
    for (size_t i = 0; i < nRaw; ++i) {
      const RawValue& r = kept[i];
      uint32_t first = tableFind(r.object, r.property, r.type, true);  // appends to rawValues_ when new
      canon[i] = first;
    }
    // rawValues_ now holds one entry per distinct triple, in first-seen order.
    for (size_t i = 0; i < nRaw; ++i) {
      RawValue& c = rawValues_[canon[i]];
      if (kept[i].referenceList && !c.referenceList) c.referenceList = kept[i].referenceList;
    }
    for (size_t i = 0; i < rawSegmentValue_.size(); ++i) {
      rawSegmentValue_[i] = canon[rawSegmentValue_[i]];
      rawValues_[rawSegmentValue_[i]].segmentCount++;
    }
  }
  const size_t nValues = rawValues_.size();

  // Group values by object (objects ascending by id, values kept in the order
  // the TOC first named them) and segments by value (TOC order), with two
  // counting passes, so the cost stays linear in the TOC.
  std::vector<uint32_t> objectIds;
  objectIds.reserve(nValues);
  for (const RawValue& v : rawValues_)
    if (objectIds.empty() || objectIds.back() != v.object) objectIds.push_back(v.object);
  // Toolkit-written TOCs list objects in ascending order already.
  if (!std::is_sorted(objectIds.begin(), objectIds.end())) std::sort(objectIds.begin(), objectIds.end());
  objectIds.erase(std::unique(objectIds.begin(), objectIds.end()), objectIds.end());

  objects_.resize(objectIds.size());
  std::vector<uint32_t> objectOfValue(nValues);
  for (size_t i = 0; i < objectIds.size(); ++i) objects_[i] = {objectIds[i], 0, 0};
  uint32_t lastId = 0;
  size_t lastIndex = SIZE_MAX;
  for (size_t i = 0; i < nValues; ++i) {
    uint32_t id = rawValues_[i].object;
    if (lastIndex == SIZE_MAX || id != lastId) {
      lastIndex = static_cast<size_t>(
          std::lower_bound(objectIds.begin(), objectIds.end(), id) - objectIds.begin());
      lastId = id;
    }
    objectOfValue[i] = static_cast<uint32_t>(lastIndex);
    objects_[lastIndex].valueCount++;
  }
  uint32_t next = 0;
  for (Object& o : objects_) {
    o.firstValue = next;
    next += o.valueCount;
  }
  std::vector<uint32_t> fill(objects_.size(), 0);
  std::vector<uint32_t> finalIndex(nValues);
  bool valuesInPlace = true;
  for (size_t i = 0; i < nValues; ++i) {
    uint32_t o = objectOfValue[i];
    uint32_t at = objects_[o].firstValue + fill[o]++;
    finalIndex[i] = at;
    valuesInPlace &= at == i;
  }
  if (valuesInPlace) {
    values_ = std::move(rawValues_);
  } else {
    values_.resize(nValues);
    for (size_t i = 0; i < nValues; ++i) values_[finalIndex[i]] = rawValues_[i];
  }
  for (Value& v : values_) v.length = 0;
  next = 0;
  for (Value& v : values_) {
    v.firstSegment = next;
    next += v.segmentCount;
  }
  // Segments already in value order (each value's segments contiguous, values
  // in final order: every toolkit-written file) stay where they are.
  bool segmentsInPlace = valuesInPlace &&
                         std::is_sorted(rawSegmentValue_.begin(), rawSegmentValue_.end());
  if (segmentsInPlace) {
    segments_ = std::move(rawSegments_);
  } else {
    segments_.resize(rawSegments_.size());
  }
  std::vector<uint32_t> segFill(segmentsInPlace ? 0 : nValues, 0);
  for (size_t i = 0; i < rawSegmentValue_.size(); ++i) {
    const uint32_t fv = finalIndex[rawSegmentValue_[i]];
    Value& v = values_[fv];
    Segment s = segmentsInPlace ? segments_[i] : rawSegments_[i];
    s.logical = v.length;
    // A value's length is the sum of its segments; each is inside the file,
    // but a long list of them could still wrap a 64-bit total.
    if (s.length > UINT64_MAX - v.length) {
      *error = "value of object " + std::to_string(v.object) + " is longer than 2^64 bytes";
      return Status::TooLarge;
    }
    v.length += s.length;
    if (segmentsInPlace) segments_[i] = s;
    else segments_[v.firstSegment + segFill[fv]++] = s;
  }
  tripleTable_ = {};
  rawValues_ = {};
  rawSegments_ = {};
  rawSegmentValue_ = {};
  return Status::Ok;
}

Status Container::readNames(std::string* /*error*/) {
  // Global names are short ASCII strings; anything longer than this is not a
  // name we could match, so it is left unnamed rather than read whole.
  constexpr size_t kMaxName = 1024;
  for (const Value& v : values_) {
    if (v.property != kGlobalPropertyName && v.property != kGlobalTypeName) continue;
    if (v.length > kMaxName) continue;
    char buf[kMaxName];
    size_t got = 0;
    if (read(v, 0, buf, static_cast<size_t>(v.length), &got) != Status::Ok) continue;
    std::string_view text(buf, got);
    text = text.substr(0, text.find('\0'));
    if (names_.try_emplace(v.object, text).second && v.property == kGlobalPropertyName)
      propertyDescriptors_.push_back(v.object);
  }
  std::sort(propertyDescriptors_.begin(), propertyDescriptors_.end());
  return Status::Ok;
}

const Object* Container::findObject(uint32_t id) const {
  auto it = std::lower_bound(objects_.begin(), objects_.end(), id,
                             [](const Object& o, uint32_t x) { return o.id < x; });
  return it != objects_.end() && it->id == id ? &*it : nullptr;
}

const Value* Container::findValue(const Object& object, uint32_t property) const {
  for (const Value& v : values(object))
    if (v.property == property) return &v;
  return nullptr;
}

const std::string* Container::globalName(uint32_t id) const {
  auto it = names_.find(id);
  return it == names_.end() ? nullptr : &it->second;
}

Status Container::read(const Value& value, uint64_t offset, void* buffer, size_t length,
                       size_t* delivered) const {
  *delivered = 0;
  if (length == 0) return offset <= value.length ? Status::Ok : Status::EndOfData;
  if (offset >= value.length) return Status::EndOfData;
  auto segs = segments(value);
  // The segment holding `offset`: the last one starting at or before it.
  auto it = std::upper_bound(segs.begin(), segs.end(), offset,
                             [](uint64_t x, const Segment& s) { return x < s.logical; });
  --it;
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  for (; it != segs.end() && done < length; ++it) {
    if (it->length == 0) continue;
    uint64_t inSeg = offset + done - it->logical;
    uint64_t n = std::min<uint64_t>(it->length - inSeg, length - done);
    if (it->immediate) {
      std::memcpy(out + done, it->bytes + inSeg, static_cast<size_t>(n));
    } else if (!source_->read(it->offset + inSeg, out + done, static_cast<size_t>(n))) {
      *delivered = done;
      return Status::ReadFailed;
    }
    done += static_cast<size_t>(n);
  }
  *delivered = done;
  return done == length ? Status::Ok : Status::EndOfData;
}

Status Container::filePosition(const Value& value, uint64_t offset, uint64_t* position) const {
  auto segs = segments(value);
  if (segs.empty() || offset > value.length) return Status::EndOfData;
  auto it = std::upper_bound(segs.begin(), segs.end(), offset,
                             [](uint64_t x, const Segment& s) { return x < s.logical; });
  --it;
  // Offset == length names the end of the value: the position after its last byte.
  while (it->length == 0 && it + 1 != segs.end()) ++it;
  if (it->immediate) return Status::Immediate;
  *position = it->offset + (offset - it->logical);
  return Status::Ok;
}

bool Container::lookUpKey(uint32_t recordingObject, uint32_t key, uint32_t* objectId) const {
  auto cached = referenceCache_.find(recordingObject);
  if (cached == referenceCache_.end()) {
    const Object* rec = findObject(recordingObject);
    const Value* list = rec ? findValue(*rec, kObjectReferences) : nullptr;
    if (!list) return false;
    // A recording object's pairs are 8 bytes each; a list beyond a few MiB is
    // scanned chunk by chunk instead of being cached.
    constexpr uint64_t kMaxCached = 16u << 20;
    if (list->length > kMaxCached) {
      uint8_t chunk[8 * 4096];
      for (uint64_t off = 0; off + 8 <= list->length; off += sizeof chunk) {
        size_t got = 0;
        read(*list, off, chunk, sizeof chunk, &got);
        for (size_t i = 0; i + 8 <= got; i += 8) {
          if (u32(chunk + i) == key) {
            *objectId = u32(chunk + i + 4);
            return true;
          }
        }
        if (got < sizeof chunk) break;
      }
      return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(list->length));
    size_t got = 0;
    read(*list, 0, bytes.data(), bytes.size(), &got);
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    pairs.reserve(got / 8);
    for (size_t i = 0; i + 8 <= got; i += 8)
      pairs.emplace_back(u32(bytes.data() + i), u32(bytes.data() + i + 4));
    cached = referenceCache_.emplace(recordingObject, std::move(pairs)).first;
  }
  for (const auto& [k, target] : cached->second) {
    if (k == key) {
      *objectId = target;
      return true;
    }
  }
  return false;
}

Status Container::resolveReference(const Value& holder, uint32_t key, uint32_t* objectId) const {
  // Keys missing from the recording object (or values without one) fall back
  // to "key = object id", which is what the writer stores and what the
  // container library itself assumes.
  uint32_t id = key;
  if (holder.referenceList != 0) lookUpKey(holder.referenceList, key, &id);
  if (!findObject(id)) return Status::BadReference;
  *objectId = id;
  return Status::Ok;
}

}  // namespace omftk::bento
