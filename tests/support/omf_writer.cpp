// OmfWriter: OMF objects and typed properties on a Bento container.
#include <stdexcept>

#include "support/omf_writer.h"

namespace omfsrc::testing {

ContainerOptions OmfWriter::containerOptionsFor(const Options& o) {
  ContainerOptions c = o.container;
  // Revision 1 lives in the fixed-record TOC; IMA and revision 2 in the
  // compressed one.
  if (!o.forceTocFormat) c.tocFormat = o.revision == OmfRevision::Rev1 ? 1 : 2;
  return c;
}

// The initializer uses `options_` rather than the moved-from parameter; this works only because
// `options_` is declared before `container_` and so is initialized first.
OmfWriter::OmfWriter(Options options) : options_(std::move(options)), container_(containerOptionsFor(options_)) {}

// The `rev1()` branch covers IMA as well as revision 1, so IMA files get the older names, such as
// omfi:Long for Int32. Int64 has the same name in every revision.
std::string OmfWriter::typeName(OmfType t) const {
  bool r1 = rev1();
  switch (t) {
    case OmfType::Int8: return r1 ? "omfi:Char" : "omfi:Int8";
    case OmfType::UInt8: return r1 ? "omfi:Uchar" : "omfi:UInt8";
    case OmfType::Int16: return r1 ? "omfi:Short" : "omfi:Int16";
    case OmfType::UInt16: return r1 ? "omfi:Ushort" : "omfi:UInt16";
    case OmfType::Int32: return r1 ? "omfi:Long" : "omfi:Int32";
    case OmfType::UInt32: return r1 ? "omfi:Ulong" : "omfi:UInt32";
    case OmfType::Int64: return "omfi:Int64";
  }
  // Reached only for an `OmfType` value outside the enumerators.
  return "omfi:NoType";
}

// The byte width that `setInt` stores for each type. The fallback of 4 is used only for values
// outside the enum.
static int widthOf(OmfType t) {
  switch (t) {
    case OmfType::Int8:
    case OmfType::UInt8: return 1;
    case OmfType::Int16:
    case OmfType::UInt16: return 2;
    case OmfType::Int32:
    case OmfType::UInt32: return 4;
    case OmfType::Int64: return 8;
  }
  return 4;
}

// The ID is taken from the container before `setTag` checks the tag, so a tag that is not 4
// characters throws after an ID has been used up.
uint32_t OmfWriter::newObject(std::string_view classTag, std::optional<Endian> objectOrder) {
  uint32_t id = container_.newObjectId();
  setTag(id, classProperty(), rev1() ? "omfi:ObjectTag" : "omfi:ClassID", classTag);
  if (objectOrder) {
    // Only revision 1 lets an object override the file's byte order.
    if (!rev1()) throw std::invalid_argument("per-object byte order needs revision 1 or IMA");
    // Recorded so that `orderOf` makes every later numeric setter on this object write in this
    // order.
    objectOrder_[id] = *objectOrder;
    // The byte-order word is a palindrome ('II' / 'MM'), so its own order does not matter.
    std::vector<uint8_t> bo = *objectOrder == Endian::Little ? std::vector<uint8_t>{0x49, 0x49}
                                                             : std::vector<uint8_t>{0x4D, 0x4D};
    // This branch is reached only under `rev1()`, so the type name here is always omfi:Short.
    setBytes(id, "OMFI:ByteOrder", typeName(OmfType::Int16), DataSource::bytes(bo));
  }
  return id;
}

// This is idempotent. An entry for object 1 in `objectOrder_` marks the HEAD as adopted, so a
// second call writes no second class tag.
uint32_t OmfWriter::head() {
  if (objectOrder_.count(kBentoTocObject)) return kBentoTocObject;
  // Stores the file byte order explicitly for the HEAD, which is the same result `orderOf` would
  // give without the entry.
  objectOrder_[kBentoTocObject] = options_.byteOrder;
  setTag(kBentoTocObject, classProperty(), rev1() ? "omfi:ObjectTag" : "omfi:ClassID", "HEAD");
  return kBentoTocObject;
}

Endian OmfWriter::orderOf(uint32_t object) const {
  auto it = objectOrder_.find(object);
  // Objects without their own byte order use the file's OMF byte order.
  return it == objectOrder_.end() ? options_.byteOrder : it->second;
}

OmfWriter::ValueId OmfWriter::setBytes(uint32_t obj, const std::string& prop, const std::string& type, DataSource d,
                                       ValueLayout layout) {
  return container_.addValue(obj, prop, type, std::move(d), std::move(layout));
}

OmfWriter::ValueId OmfWriter::setIntAs(uint32_t obj, const std::string& prop, const std::string& type, int width,
                                       int64_t v) {
  // The value is cut to `width` bytes by the casts. For example, width 2 with v = 0x12345 stores
  // 0x2345, which is 45 23 in little-endian order, and v = -1 stores FF FF.
  ByteWriter w(orderOf(obj));
  switch (width) {
    case 1: w.u8(static_cast<uint8_t>(v)); break;
    case 2: w.u16(static_cast<uint16_t>(v)); break;
    case 4: w.u32(static_cast<uint32_t>(v)); break;
    case 8: w.u64(static_cast<uint64_t>(v)); break;
    default: throw std::invalid_argument("integer width must be 1, 2, 4 or 8");
  }
  return setBytes(obj, prop, type, DataSource::bytes(w.take()));
}

OmfWriter::ValueId OmfWriter::setInt(uint32_t obj, const std::string& prop, OmfType t, int64_t v,
                                     std::optional<std::string> typeOverride) {
  // `typeOverride` changes only the stored type name; the byte width still comes from `t`.
  return setIntAs(obj, prop, typeOverride.value_or(typeName(t)), widthOf(t), v);
}

OmfWriter::ValueId OmfWriter::setBoolean(uint32_t obj, const std::string& prop, bool v) {
  // A one-byte value of 0 or 1 in the object's byte order.
  return setIntAs(obj, prop, "omfi:Boolean", 1, v ? 1 : 0);
}

OmfWriter::ValueId OmfWriter::setRational(uint32_t obj, const std::string& prop, Rational r, const std::string& type) {
  ByteWriter w(orderOf(obj));
  // Eight bytes, numerator first. For example, 25/1 in little-endian order gives 19 00 00 00 01 00
  // 00 00.
  w.i32(r.numerator).i32(r.denominator);
  return setBytes(obj, prop, type, DataSource::bytes(w.take()));
}

OmfWriter::ValueId OmfWriter::setUid(uint32_t obj, const std::string& prop, Uid uid) {
  ByteWriter w(orderOf(obj));
  // Twelve bytes: the prefix, then major, then minor, each in the object's byte order.
  w.i32(uid.prefix).u32(uid.major).u32(uid.minor);
  return setBytes(obj, prop, "omfi:UID", DataSource::bytes(w.take()));
}

OmfWriter::ValueId OmfWriter::setString(uint32_t obj, const std::string& prop, std::string_view s,
                                        const std::string& type) {
  // Strings go to the heap even when short, as the toolkit writes them.
  ValueLayout l;
  // The size counts the terminating NUL. "abc" takes 4 bytes, which `Auto` would store as an
  // immediate, so it is forced to `Heap`. Strings of 4 or more characters already exceed 4 bytes,
  // so `Auto` picks an offset code for them.
  if (s.size() + 1 <= 4) l.code = SegmentCode::Heap;
  return setBytes(obj, prop, type, DataSource::text(s), l);
}

OmfWriter::ValueId OmfWriter::setTag(uint32_t obj, const std::string& prop, const std::string& type,
                                     std::string_view tag4) {
  if (tag4.size() != 4) throw std::invalid_argument("class tags are 4 characters");
  // No NUL is added, so the value is exactly 4 bytes and `Auto` stores it as an immediate.
  return setBytes(obj, prop, type, DataSource::text(tag4, false));
}

OmfWriter::ValueId OmfWriter::setVersion(uint32_t obj, const std::string& prop, uint8_t major, uint8_t minor) {
  // Two single bytes, major then minor, so byte order does not apply.
  return setBytes(obj, prop, "omfi:VersionType", DataSource::bytes(std::vector<uint8_t>{major, minor}));
}

OmfWriter::ValueId OmfWriter::setTimeStamp(uint32_t obj, const std::string& prop, uint32_t seconds, bool gmt) {
  ByteWriter w(orderOf(obj));
  // Five bytes: the 32-bit seconds, then a flag byte of 1 for GMT.
  w.u32(seconds).u8(gmt ? 1 : 0);
  return setBytes(obj, prop, "omfi:TimeStamp", DataSource::bytes(w.take()));
}

OmfWriter::ValueId OmfWriter::setInt32Array(uint32_t obj, const std::string& prop, const std::vector<int32_t>& v) {
  ByteWriter w(orderOf(obj));
  // Unlike the position arrays, there is no count prefix; the value is just 4 bytes per element.
  for (int32_t x : v) w.i32(x);
  ValueLayout l;
  l.code = SegmentCode::Heap;  // the toolkit keeps arrays in the heap
  return setBytes(obj, prop, "omfi:Int32Array", DataSource::bytes(w.take()), l);
}

OmfWriter::ValueId OmfWriter::setPosition32Array(uint32_t obj, const std::string& prop,
                                                 const std::vector<uint32_t>& v, std::optional<uint16_t> count,
                                                 ValueLayout layout) {
  ByteWriter w(orderOf(obj));
  // A UInt16 count comes first. For example, {10, 20} gives count 2 and a 10-byte value; 5000
  // elements give the count 0xFFFF. Passing `count` lets a test store a count that disagrees with
  // the elements.
  w.u16(count.value_or(arrayCount(v.size())));
  for (uint32_t x : v) w.u32(x);
  // `Heap` is the default only when the caller set neither a code nor per-segment codes; any
  // explicit choice is kept.
  if (layout.code == SegmentCode::Auto && layout.codes.empty()) layout.code = SegmentCode::Heap;
  return setBytes(obj, prop, "omfi:Position32Array", DataSource::bytes(w.take()), layout);
}

OmfWriter::ValueId OmfWriter::setPosition64Array(uint32_t obj, const std::string& prop,
                                                 const std::vector<uint64_t>& v, std::optional<uint16_t> count,
                                                 ValueLayout layout) {
  ByteWriter w(orderOf(obj));
  // The layout is 2 + 8n bytes: the count, then each 64-bit position in the object's byte order.
  w.u16(count.value_or(arrayCount(v.size())));
  for (uint64_t x : v) w.u64(x);
  if (layout.code == SegmentCode::Auto && layout.codes.empty()) layout.code = SegmentCode::Heap;
  return setBytes(obj, prop, "omfi:Position64Array", DataSource::bytes(w.take()), layout);
}

// Keys use the container's metadata order, not the object's OMF order. The result is 4 bytes in
// revision 2 and 8 bytes under `rev1()`.
std::vector<uint8_t> OmfWriter::refBytes(uint32_t target) const {
  ByteWriter w(container_.options().metadataOrder);
  w.u32(target + options_.keyBias);
  if (rev1()) w.u32(0);  // rev 1 / IMA references are 8 bytes, the key then zeros
  return w.take();
}

OmfWriter::ValueId OmfWriter::addReferencing(uint32_t obj, const std::string& prop, const std::string& type,
                                             std::vector<uint8_t> bytes, const std::vector<uint32_t>& targets,
                                             ValueLayout layout) {
  ValueId id = setBytes(obj, prop, type, DataSource::bytes(std::move(bytes)), std::move(layout));
  // The test is on the container's TOC format, not the revision, so a revision-1 file with a
  // forced format-2 TOC also gets recording objects.
  if (container_.options().tocFormat == 2 && options_.recordReferences) {
    // The toolkit gives every referencing value its own recording object:
    // (key, object ID) pairs in metadata order.
    uint32_t rec = container_.newObjectId();
    ByteWriter pairs(container_.options().metadataOrder);
    // Each pair is 8 bytes: the biased key, then the plain object ID. For example, target 0x10002
    // with `keyBias` 0x100 gives key 0x10102 and ID 0x10002.
    for (uint32_t t : targets) pairs.u32(t + options_.keyBias).u32(t);
    ValueLayout pl;
    pl.code = SegmentCode::Heap;
    container_.addValue(rec, kBentoObjectReferencesProperty, kBentoReferenceDataType, DataSource::bytes(pairs.take()),
                        pl);
    // Links the referencing value's TOC group to its recording object, which the header describes
    // as code 15.
    container_.setReferenceList(id, rec);
  }
  return id;
}

OmfWriter::ValueId OmfWriter::setObjRef(uint32_t obj, const std::string& prop, uint32_t target) {
  // The single target is also the recording object's only pair.
  return addReferencing(obj, prop, "omfi:ObjRef", refBytes(target), {target}, {});
}

OmfWriter::ValueId OmfWriter::setObjRefArray(uint32_t obj, const std::string& prop,
                                             const std::vector<uint32_t>& targets, ValueLayout layout,
                                             std::optional<uint16_t> count) {
  ByteWriter w(orderOf(obj));
  // The count is in the object's byte order, while the references appended after it are in
  // metadata order, so the two can differ within one value.
  w.u16(count.value_or(arrayCount(targets.size())));
  std::vector<uint8_t> b = w.take();
  for (uint32_t t : targets) {
    auto r = refBytes(t);
    b.insert(b.end(), r.begin(), r.end());
  }
  // Same rule as the position arrays: `Heap` applies only when no code was chosen.
  if (layout.code == SegmentCode::Auto && layout.codes.empty()) layout.code = SegmentCode::Heap;
  return addReferencing(obj, prop, "omfi:ObjRefArray", std::move(b), targets, std::move(layout));
}

OmfWriter::ValueId OmfWriter::setMobIndex(uint32_t obj, const std::string& prop,
                                          const std::vector<std::pair<Uid, uint32_t>>& entries,
                                          std::optional<uint16_t> count) {
  ByteWriter w(orderOf(obj));
  w.u16(count.value_or(arrayCount(entries.size())));
  std::vector<uint8_t> b = w.take();
  std::vector<uint32_t> targets;
  for (const auto& [uid, target] : entries) {
    // The UID is in the object's byte order. Each entry is 12 + 8 = 20 bytes, so the value is 2 +
    // 20n bytes.
    ByteWriter u(orderOf(obj));
    u.i32(uid.prefix).u32(uid.major).u32(uid.minor);
    auto ub = u.take();
    b.insert(b.end(), ub.begin(), ub.end());
    ByteWriter r(container_.options().metadataOrder);
    r.u32(target + options_.keyBias).u32(0);  // always the 8-byte form
    auto rb = r.take();
    b.insert(b.end(), rb.begin(), rb.end());
    targets.push_back(target);
  }
  ValueLayout l;
  l.code = SegmentCode::Heap;
  // A MobIndex always goes to the heap, and its layout cannot be chosen by the caller.
  return addReferencing(obj, prop, "omfi:MobIndex", std::move(b), targets, l);
}

}  // namespace omfsrc::testing
