// ContainerWriter: a Bento container (heap, TOC format 1 or 2, label).
//
// The file is laid out in one pass before anything is written: heap values in
// the order they were added (global names last, or first when the heap passes
// 4 GiB so that the names keep 32-bit offsets), then the TOC, then the optional
// 64-bit label and the standard label. The TOC describes object 1's Bento
// properties (seed, TOC, whole container), so it is built twice when its own
// position needs the wide codes.
#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "support/omf_writer.h"
#include "support/writer_sink.h"

namespace omfsrc::testing {

namespace {
// Starts the standard label that buildLabel writes at the very end of the file.
constexpr uint8_t kMagic[8] = {0xA4, 0x43, 0x4D, 0xA5, 0x48, 0x64, 0x72, 0xD7};
// Starts the 64-bit label, which is written just before the standard label when extended_ is set.
constexpr uint8_t kExtendedMagic[8] = {0xA5, 0x43, 0x4D, 0xA5, 0x48, 0x64, 0x72, 0xD7};
// The 32-bit limit. Offsets or lengths at or above it need the 8-byte TOC codes and cannot be
// written in a format-1 TOC.
constexpr uint64_t k4G = uint64_t{1} << 32;
// Fills the heap bytes between segments that layout separates with a gap.
constexpr uint8_t kGapByte = 0xEE;

// Format-2 TOC codes.
enum : uint8_t {
  kNewObject = 1,
  kNewProperty = 2,
  kNewType = 3,
  kExplicitGen = 4,
  kOffset4Len4 = 5,
  kContdOffset4Len4 = 6,
  kOffset8Len4 = 7,
  kContdOffset8Len4 = 8,
  // An immediate value of 1 to 4 bytes is written as kImmediate0 plus its length, so codes 10 to
  // 13 are taken even though they are not listed.
  kImmediate0 = 9,
  kContdImmediate4 = 14,
  kReferenceListId = 15,
  kEndOfBuffer = 24,
  kOffset8Len8 = 25,
  kContdOffset8Len8 = 26,
  kNop = 0xFF,
};
}  // namespace

// One property value of one object. Its bytes come from data, or from deferred at emit time.
// layout fills segs, and write copies them into info for callers of segments().
struct ContainerWriter::Value {
  uint32_t object = 0, property = 0, type = 0;
  DataSource data;
  uint64_t size = 0;
  Deferred deferred;
  ValueLayout layout;
  uint32_t refList = 0;
  bool isName = false;
  // Object 1's pointers at the TOC and at the whole file: no heap bytes.
  bool external = false;
  // Set on property and type names, so that a name of up to 4 bytes still gets heap bytes instead
  // of an immediate entry.
  bool neverImmediate = false;
  // start and length are positions inside the value. fileOffset is an absolute position in the
  // file and means nothing for an immediate segment.
  struct Seg {
    uint64_t start = 0, length = 0;
    SegmentCode code = SegmentCode::Auto;
    bool immediate = false;
    uint64_t fileOffset = 0;
  };
  std::vector<Seg> segs;
  std::vector<SegmentInfo> info;
};

// When tocObjectProperties is set, object 1's properties 2 to 6 are added before anything else, so
// they take the first value slots. The seed starts as four zero bytes and is rewritten in layout.
// The TOC and whole-container values are external: layout points them at the TOC and at offset 0.
ContainerWriter::ContainerWriter(ContainerOptions options) : options_(std::move(options)) {
  if (options_.tocFormat != 1 && options_.tocFormat != 2) throw std::invalid_argument("tocFormat must be 1 or 2");
  if (options_.bufSize == 0) throw std::invalid_argument("bufSize must be at least 1");
  if (options_.tocObjectProperties) {
    ByteWriter minSeed(options_.metadataOrder);
    minSeed.u32(kFirstUserObjectId);
    // The seed's final value (the next free ID) is only known at layout.
    seedValue_ = addValue(kBentoTocObject, 2, kBentoTocType, DataSource::zeros(4), ValueLayout::with(SegmentCode::Immediate));
    addValue(kBentoTocObject, 3, kBentoTocType, DataSource::bytes(minSeed.take()), ValueLayout::with(SegmentCode::Immediate));
    tocSelfValue_ = addValue(kBentoTocObject, 4, kBentoTocType, DataSource{});
    values_[tocSelfValue_]->external = true;
    containerValue_ = addValue(kBentoTocObject, 5, kBentoTocType, DataSource{});
    values_[containerValue_]->external = true;
    addValue(kBentoTocObject, 6, kBentoTocType, DataSource::zeros(4), ValueLayout::with(SegmentCode::Immediate));
  }
}

ContainerWriter::~ContainerWriter() = default;

// Interns a property name. The first use allocates a fresh object ID and adds its name as a value,
// marked as a global name for heap placement. Later uses return the same ID and add nothing.
uint32_t ContainerWriter::propertyId(const std::string& name) {
  auto it = propertyIds_.find(name);
  if (it != propertyIds_.end()) return it->second;
  uint32_t id = newObjectId();
  propertyIds_[name] = id;
  ValueId v = addValue(id, kBentoPropertyNameProperty, kBentoAsciiType, DataSource::text(name));
  values_[v]->isName = true;
  values_[v]->neverImmediate = true;
  return id;
}

uint32_t ContainerWriter::typeId(const std::string& name) {
  auto it = typeIds_.find(name);
  if (it != typeIds_.end()) return it->second;
  uint32_t id = newObjectId();
  typeIds_[name] = id;
  ValueId v = addValue(id, kBentoTypeNameProperty, kBentoAsciiType, DataSource::text(name));
  values_[v]->isName = true;
  values_[v]->neverImmediate = true;
  return id;
}

// The same (object, property, type) added twice throws. The check scans all values, so each add
// costs time linear in the values already added. size is read before data is moved away.
ContainerWriter::ValueId ContainerWriter::addValue(uint32_t object, uint32_t property, uint32_t type,
                                                   DataSource data, ValueLayout layout) {
  for (const auto& v : values_) {
    if (v->object == object && v->property == property && v->type == type)
      throw std::invalid_argument("value added twice for object " + std::to_string(object));
  }
  auto v = std::make_unique<Value>();
  v->object = object;
  v->property = property;
  v->type = type;
  v->size = data.size();
  v->data = std::move(data);
  v->layout = std::move(layout);
  values_.push_back(std::move(v));
  return values_.size() - 1;
}

ContainerWriter::ValueId ContainerWriter::addValue(uint32_t object, const std::string& property,
                                                   const std::string& type, DataSource data, ValueLayout layout) {
  uint32_t p = propertyId(property);
  uint32_t t = typeId(type);
  return addValue(object, p, t, std::move(data), std::move(layout));
}

// Reserves size zero bytes, so that layout places the value like any other. emit later asks make
// for the real bytes, once per heap segment, and requires exactly size bytes.
ContainerWriter::ValueId ContainerWriter::addDeferredValue(uint32_t object, const std::string& property,
                                                           const std::string& type, uint64_t size, Deferred make,
                                                           ValueLayout layout) {
  ValueId id = addValue(object, property, type, DataSource::zeros(size), std::move(layout));
  values_[id]->deferred = std::move(make);
  return id;
}

void ContainerWriter::setReferenceList(ValueId value, uint32_t recordingObject) {
  values_.at(value)->refList = recordingObject;
}

const std::vector<SegmentInfo>& ContainerWriter::segments(ValueId value) const { return values_.at(value)->info; }

uint64_t ContainerWriter::valueSize(ValueId value) const { return values_.at(value)->size; }

// Maps a position inside a value to its file position through the segment that holds it. An empty
// value maps position 0 to its first segment. An immediate segment throws. The result is only
// meaningful after layout.
uint64_t ContainerWriter::fileOffset(ValueId value, uint64_t logicalOffset) const {
  const Value& v = *values_.at(value);
  for (const auto& s : v.segs) {
    bool inside = logicalOffset >= s.start && logicalOffset - s.start < s.length;
    bool emptyValue = v.size == 0 && logicalOffset == 0;
    if (inside || emptyValue) {
      if (s.immediate) throw std::logic_error("immediate values have no file position");
      return s.fileOffset + (logicalOffset - s.start);
    }
  }
  throw std::out_of_range("offset outside the value");
}

// Splits every value into segments, places heap bytes and decides the codes.
void ContainerWriter::layout() {
  const bool f1 = options_.tocFormat == 1;
  for (auto& vp : values_) {
    Value& v = *vp;
    v.segs.clear();
    // Explicit split lengths come first. Whatever they leave becomes one final segment, so a split
    // that sums exactly to the size still ends with a zero-length segment.
    std::vector<uint64_t> lengths = v.layout.split;
    uint64_t used = 0;
    for (uint64_t l : lengths) used += l;
    if (used > v.size) throw std::invalid_argument("split longer than the value");
    // Chunking: size 10 with chunk 4 pushes 4 and 4, leaves 2, then appends 2. Size 8 gives 4 and
    // 4. Size 0 ends up as one empty segment.
    if (lengths.empty() && v.layout.chunk > 0) {
      uint64_t left = v.size;
      while (left > v.layout.chunk) {
        lengths.push_back(v.layout.chunk);
        left -= v.layout.chunk;
      }
      used = v.size - left;
    }
    lengths.push_back(v.size - used);
    uint64_t start = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
      Value::Seg s;
      s.start = start;
      s.length = lengths[i];
      // Per-segment codes override the value's single code, for as many segments as codes are
      // listed.
      s.code = i < v.layout.codes.size() ? v.layout.codes[i] : v.layout.code;
      bool last = i + 1 == lengths.size();
      // Auto becomes immediate only for a value of one segment of at most 4 bytes that is neither
      // a name nor external.
      if (s.code == SegmentCode::Auto && lengths.size() == 1 && s.length <= 4 && !v.neverImmediate && !v.external)
        s.immediate = true;
      if (s.code == SegmentCode::Immediate) {
        s.immediate = true;
        if (s.length > 4) throw std::invalid_argument("immediate segment longer than 4 bytes");
        // Format 2 has only a 4-byte continued-immediate code, so every immediate but the last
        // must hold exactly 4 bytes. Format-1 rows carry their own length.
        if (!last && s.length != 4 && !f1) throw std::invalid_argument("continued immediate segment must be 4 bytes");
      }
      if (f1 && (s.code == SegmentCode::Offset8Len4 || s.code == SegmentCode::Offset8Len8))
        throw std::invalid_argument("format-1 TOC has no 64-bit codes");
      v.segs.push_back(s);
      start += s.length;
    }
  }
  for (auto& vp : values_) vp->info.clear();

  // Heap placement. Global names go last, as the toolkit writes them, unless the
  // heap passes 4 GiB: then first, where 32-bit offsets still reach them.
  uint64_t total = 0;
  // An upper estimate of the heap size: it adds one gap per segment, including immediate segments,
  // which take no heap bytes.
  for (const auto& v : values_) total += v->size + v->layout.gap * v->segs.size();
  bool namesFirst = total >= k4G - 4096;
  uint64_t pos = 0;
  // Immediate segments take no heap bytes. Gaps fall only between segments of the same value,
  // never between values. With gap 16 and two 4-byte segments, they go at 0 and 20.
  // reversePlacement puts the second one at 0 and the first at 20.
  auto place = [&](Value& v) {
    if (v.external) return;
    std::vector<size_t> order(v.segs.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = v.layout.reversePlacement ? order.size() - 1 - i : i;
    bool first = true;
    for (size_t i : order) {
      if (v.segs[i].immediate) continue;
      if (!first) pos += v.layout.gap;
      first = false;
      v.segs[i].fileOffset = pos;
      pos += v.segs[i].length;
    }
  };
  // One pass places the names and the other places everything else, each in the order the values
  // were added.
  for (int pass = 0; pass < 2; ++pass) {
    for (auto& v : values_) {
      if (v->isName == (namesFirst ? pass == 0 : pass == 1)) place(*v);
    }
  }
  heapEnd_ = pos;

  // Object 1's seed is the next free object ID.
  if (options_.tocObjectProperties) {
    // Rewritten here because this is the point where nextId_ holds the final next free ID, after
    // every object has been allocated.
    ByteWriter seed(options_.metadataOrder);
    seed.u32(nextId_);
    values_[seedValue_]->data = DataSource::bytes(seed.take());
  }

  // The TOC sits at heapEnd_; its self-description needs 64-bit codes only for
  // files past 4 GiB, which changes its size, so settle that first.
  tocOffset_ = heapEnd_;
  // Assumes wide codes when the heap ends within 16 MiB of 4 GiB. The loop below corrects the
  // guess from the real file size.
  bool wide = heapEnd_ >= k4G - (uint64_t{1} << 24);  // a guess, checked below
  // Wide codes make the TOC longer, and a longer TOC can push the file past 4 GiB. So it is built
  // with the guessed width, measured, and built once more if the needed width differs. A format-1
  // file that needs wide codes throws.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (options_.tocObjectProperties) {
      Value& self = *values_[tocSelfValue_];
      self.segs.assign(1, Value::Seg{});
      self.segs[0].fileOffset = tocOffset_;
      self.segs[0].code = wide ? SegmentCode::Offset8Len4 : SegmentCode::Offset4Len4;
      Value& whole = *values_[containerValue_];
      whole.segs.assign(1, Value::Seg{});
      whole.segs[0].fileOffset = 0;
      whole.segs[0].code = wide ? SegmentCode::Offset8Len8 : SegmentCode::Offset4Len4;
    }
    toc_ = buildToc();
    tocSize_ = toc_.size();
    extended_ = options_.extendedLabel || tocOffset_ + tocSize_ > std::numeric_limits<uint32_t>::max();
    // The standard label is 8 magic bytes, four 16-bit fields and two 32-bit fields: 24 bytes. The
    // extended prefix adds 8 magic bytes and two 64-bit fields, for 48 in all.
    fileSize_ = tocOffset_ + tocSize_ + (extended_ ? 48 : 24);
    if (options_.tocObjectProperties) {
      values_[tocSelfValue_]->segs[0].length = tocSize_;
      values_[tocSelfValue_]->size = tocSize_;
      values_[containerValue_]->segs[0].length = fileSize_;
      values_[containerValue_]->size = fileSize_;
    }
    bool needWide = fileSize_ >= k4G;
    if (needWide == wide) break;
    if (options_.tocFormat == 1 && needWide) throw std::invalid_argument("format-1 container past 4 GiB");
    wide = needWide;
  }
  // Rebuilt because the self and container lengths were only set after the last build. Their
  // fields have a fixed width, so the size must stay the same, which the next line checks.
  toc_ = buildToc();  // now with the real TOC and file sizes
  if (toc_.size() != tocSize_) throw std::logic_error("TOC size changed between passes");
}

// A stable sort by object ID, then a regrouping so that each property's types are adjacent. For
// one object added as (p1,t1), (p2,t1), (p1,t2), the order becomes (p1,t1), (p1,t2), (p2,t1).
// buildToc2 needs this grouping to choose between its new-object, new-property and new-type codes.
std::vector<const ContainerWriter::Value*> ContainerWriter::tocOrder() const {
  std::vector<const Value*> order;
  for (const auto& v : values_) order.push_back(v.get());
  // Stable: within an object, properties and types keep the order they were added in.
  std::stable_sort(order.begin(), order.end(), [&](const Value* a, const Value* b) {
    return options_.descendingObjects ? a->object > b->object : a->object < b->object;
  });
  // Group a property's types together, in first-appearance order.
  std::vector<const Value*> grouped;
  std::vector<bool> taken(order.size(), false);
  for (size_t i = 0; i < order.size(); ++i) {
    if (taken[i]) continue;
    for (size_t j = i; j < order.size() && order[j]->object == order[i]->object; ++j) {
      if (!taken[j] && order[j]->property == order[i]->property) {
        grouped.push_back(order[j]);
        taken[j] = true;
      }
    }
  }
  return grouped;
}

std::vector<uint8_t> ContainerWriter::buildToc() const {
  auto order = tocOrder();
  return options_.tocFormat == 1 ? buildToc1(order) : buildToc2(order);
}

namespace {
// The format-2 TOC stream: entries never cross a block boundary.
class Toc2Builder {
 public:
  // blockSize is bufSize KiB. injections_ refers to the options' vector, so the builder must not
  // outlive it.
  Toc2Builder(Endian e, uint64_t blockSize, uint32_t nopEvery,
              const std::vector<std::pair<size_t, std::vector<uint8_t>>>& injections)
      : e_(e), block_(blockSize), nopEvery_(nopEvery), injections_(injections) {}

  // Raw injected bytes go before the entry whose index they name. Fields are written 4 or 8 bytes
  // wide in the metadata byte order. With nopEvery N, a no-op byte follows every Nth entry.
  void entry(uint8_t code, std::initializer_list<std::pair<uint64_t, int>> fields, const uint8_t* imm = nullptr) {
    inject(false);
    ++entries_;
    ByteWriter w(e_);
    w.u8(code);
    for (auto [v, width] : fields) {
      if (width == 4) w.u32(static_cast<uint32_t>(v));
      else w.u64(v);
    }
    if (imm) w.raw(imm, 4);
    put(w.bytes());
    if (nopEvery_ && ++count_ % nopEvery_ == 0) put({kNop});
  }
  // True once for the entry that opened a block, including the very first one, because blockStart_
  // starts true. buildToc2 uses it to open each block with an explicit generation.
  bool takeBlockStart() {
    bool b = blockStart_;
    blockStart_ = false;
    return b;
  }
  // Injections with an index past the last entry are flushed here. A length that is not a multiple
  // of 4 gets an end-of-buffer byte and then no-ops: 13 bytes become 16.
  std::vector<uint8_t> finish() {
    inject(true);
    if (out_.size() % 4 != 0) {
      out_.push_back(kEndOfBuffer);
      while (out_.size() % 4 != 0) out_.push_back(kNop);
    }
    return std::move(out_);
  }

 private:
  // An entry that would cross a block edge moves to the next block. With 1024-byte blocks and 1020
  // bytes used, a 13-byte entry leaves an end-of-buffer at 1020, no-ops at 1021 to 1023, and
  // starts at 1024.
  void put(const std::vector<uint8_t>& e) {
    uint64_t used = out_.size() % block_;
    if (used != 0 && used + e.size() > block_) {
      out_.push_back(kEndOfBuffer);
      while (out_.size() % block_ != 0) out_.push_back(kNop);
      blockStart_ = true;
    } else if (used == 0 && !out_.empty()) {
      blockStart_ = true;
    }
    out_.insert(out_.end(), e.begin(), e.end());
  }

  void inject(bool atEnd) {
    for (const auto& [at, bytes] : injections_) {
      if (at == entries_ || (atEnd && at > entries_)) out_.insert(out_.end(), bytes.begin(), bytes.end());
    }
  }

  Endian e_;
  uint64_t block_;
  uint32_t nopEvery_;
  const std::vector<std::pair<size_t, std::vector<uint8_t>>>& injections_;
  size_t entries_ = 0;
  uint64_t count_ = 0;
  bool blockStart_ = true;
  std::vector<uint8_t> out_;
};
}  // namespace

// A change of object, then of property, then only of type, picks the shortest header code. This
// relies on tocOrder having made each object's and each property's values adjacent.
std::vector<uint8_t> ContainerWriter::buildToc2(const std::vector<const Value*>& order) const {
  Toc2Builder b(options_.metadataOrder, uint64_t{options_.bufSize} * 1024, options_.nopEvery,
                options_.tocInjections);
  const Value* prev = nullptr;
  for (const Value* v : order) {
    if (!prev || prev->object != v->object) {
      b.entry(kNewObject, {{v->object, 4}, {v->property, 4}, {v->type, 4}});
    } else if (prev->property != v->property) {
      b.entry(kNewProperty, {{v->property, 4}, {v->type, 4}});
    } else {
      b.entry(kNewType, {{v->type, 4}});
    }
    if (b.takeBlockStart() && options_.generation != 0) b.entry(kExplicitGen, {{options_.generation, 4}});
    if (v->refList) b.entry(kReferenceListId, {{v->refList, 4}});
    std::vector<uint8_t> imm;
    for (size_t i = 0; i < v->segs.size(); ++i) {
      const auto& s = v->segs[i];
      bool contd = i + 1 < v->segs.size();
      // Immediate bytes are copied into a zero-filled 4-byte buffer. A deferred value has no bytes
      // before emit, so it cannot be immediate.
      if (s.immediate) {
        uint8_t buf[4] = {0, 0, 0, 0};
        if (v->deferred) throw std::logic_error("deferred values cannot be immediate");
        if (s.length) v->data.read(s.start, buf, static_cast<size_t>(s.length));
        if (contd) b.entry(kContdImmediate4, {}, buf);
        else if (s.length == 0) b.entry(kImmediate0, {});
        else b.entry(static_cast<uint8_t>(kImmediate0 + s.length), {}, buf);
        continue;
      }
      SegmentCode c = s.code;
      // Unforced codes take the narrowest form that fits: 8-byte offset and length when the length
      // reaches 4 GiB, an 8-byte offset when only the offset does, and 4 and 4 otherwise.
      if (c == SegmentCode::Auto || c == SegmentCode::Heap || c == SegmentCode::Immediate) {
        if (s.length >= k4G) c = SegmentCode::Offset8Len8;
        else if (s.fileOffset >= k4G) c = SegmentCode::Offset8Len4;
        else c = SegmentCode::Offset4Len4;
      }
      if ((c == SegmentCode::Offset4Len4 && (s.fileOffset >= k4G || s.length >= k4G)) ||
          (c == SegmentCode::Offset8Len4 && s.length >= k4G))
        throw std::invalid_argument("segment does not fit the requested TOC code");
      switch (c) {
        case SegmentCode::Offset4Len4:
          b.entry(contd ? kContdOffset4Len4 : kOffset4Len4, {{s.fileOffset, 4}, {s.length, 4}});
          break;
        case SegmentCode::Offset8Len4:
          b.entry(contd ? kContdOffset8Len4 : kOffset8Len4, {{s.fileOffset, 8}, {s.length, 4}});
          break;
        default:
          b.entry(contd ? kContdOffset8Len8 : kOffset8Len8, {{s.fileOffset, 8}, {s.length, 8}});
          break;
      }
    }
    prev = v;
  }
  return b.finish();
}

// Each segment is one fixed 24-byte row: object, property, type, offset or immediate bytes,
// length, a 16-bit generation and 16-bit flags (bit 0 immediate, bit 1 continued).
// format1IdTopByte is ORed into the top byte of the property and type IDs.
std::vector<uint8_t> ContainerWriter::buildToc1(const std::vector<const Value*>& order) const {
  ByteWriter w(options_.metadataOrder);
  uint32_t top = uint32_t{options_.format1IdTopByte} << 24;
  for (const Value* v : order) {
    for (size_t i = 0; i < v->segs.size(); ++i) {
      const auto& s = v->segs[i];
      bool contd = i + 1 < v->segs.size();
      if (!s.immediate && (s.fileOffset >= k4G || s.length >= k4G))
        throw std::invalid_argument("format-1 TOC cannot address past 4 GiB");
      w.u32(v->object).u32(v->property | top).u32(v->type | top);
      if (s.immediate) {
        uint8_t buf[4] = {0, 0, 0, 0};
        if (s.length) v->data.read(s.start, buf, static_cast<size_t>(s.length));
        w.raw(buf, 4);
      } else {
        w.u32(static_cast<uint32_t>(s.fileOffset));
      }
      w.u32(static_cast<uint32_t>(s.length));
      w.u16(static_cast<uint16_t>(options_.generation));
      w.u16(static_cast<uint16_t>((s.immediate ? 1 : 0) | (contd ? 2 : 0)));
    }
  }
  return w.take();
}

std::vector<uint8_t> ContainerWriter::buildLabel() const {
  ByteWriter w(options_.metadataOrder);
  // Placed before the standard label. When it is present, the standard label's 32-bit TOC offset
  // and size are written as zero, and the real values are here.
  if (extended_) {
    w.raw(kExtendedMagic, 8).u64(tocOffset_).u64(tocSize_);
  }
  bool f2 = options_.tocFormat == 2;
  // Each label field can be overridden through options. The defaults are major version 2 for a
  // format-2 TOC and 1 otherwise, and minor version 1 when the label is extended.
  uint16_t flags = (f2 && options_.metadataOrder == Endian::Little) ? 0x0101 : 0x0000;
  w.raw(kMagic, 8);
  w.u16(options_.labelFlags.value_or(flags));
  w.u16(options_.labelBufSize.value_or(options_.bufSize));
  w.u16(options_.labelMajor.value_or(f2 ? 2 : 1));
  w.u16(options_.labelMinor.value_or(extended_ ? 1 : 0));
  w.u32(extended_ ? 0 : static_cast<uint32_t>(tocOffset_));
  w.u32(extended_ ? 0 : static_cast<uint32_t>(tocSize_));
  return w.take();
}

// Heap segments of all values are sorted by file offset and written in that order, with gap bytes
// wherever placement left a hole. The TOC and the label follow. It must run after layout, which
// sets every fileOffset and builds toc_.
void ContainerWriter::emit(WriterSink& out) {
  // Heap: every non-immediate segment in file order, gaps filled with 0xEE.
  struct Span {
    uint64_t at, start, length;
    const Value* v;
  };
  std::vector<Span> spans;
  for (const auto& v : values_) {
    if (v->external) continue;
    for (const auto& s : v->segs) {
      if (!s.immediate) spans.push_back({s.fileOffset, s.start, s.length, v.get()});
    }
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.at < b.at; });
  uint64_t pos = 0;
  std::vector<uint8_t> gapBytes;
  for (const auto& s : spans) {
    if (s.at > pos) {
      gapBytes.assign(static_cast<size_t>(s.at - pos), kGapByte);
      out.write(gapBytes.data(), gapBytes.size());
      pos = s.at;
    }
    if (s.v->deferred) {
      // Called again for every heap segment of the value, with the writer itself, so make can ask
      // for the final file offsets of any value.
      std::vector<uint8_t> bytes = s.v->deferred(*this);
      if (bytes.size() != s.v->size) throw std::logic_error("deferred value changed size");
      out.write(bytes.data() + s.start, s.length);
    } else {
      emitSource(s.v->data, out, s.start, s.length);
    }
    pos += s.length;
  }
  out.write(toc_.data(), toc_.size());
  auto label = buildLabel();
  out.write(label.data(), label.size());
}

void ContainerWriter::write(const std::filesystem::path& path) {
  layout();
  // info is filled after layout and before emit, so deferred makers and callers of segments() see
  // the final placement. The fourth field of each entry is left at 0.
  for (auto& v : values_) {
    for (const auto& s : v->segs) v->info.push_back({s.immediate, s.fileOffset, s.length, 0});
  }
  FileSink sink(path.string());
  emit(sink);
  sink.close();
}

// Same sequence as write, but collects the bytes in memory and returns them.
std::vector<uint8_t> ContainerWriter::writeToMemory() {
  layout();
  for (auto& v : values_) {
    for (const auto& s : v->segs) v->info.push_back({s.immediate, s.fileOffset, s.length, 0});
  }
  MemorySink sink;
  emit(sink);
  return std::move(sink.out);
}

}  // namespace omfsrc::testing
