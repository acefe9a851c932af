// The Bento layer over containers made by the test-side writer: every TOC code
// and layout the reference files never use, read back byte for byte, with the
// file position of every segment.
#include <gtest/gtest.h>

#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "platform/omftk/bento/container.h"
#include "support/omf_writer.h"

namespace {

using omftk::bento::ByteOrder;
using omftk::bento::Container;
using omftk::bento::MemoryByteSource;
using omftk::bento::Status;
namespace tw = omfsrc::testing;

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return v;
}

struct Layout {
  const char* name;
  tw::ContainerOptions options;
  tw::ValueLayout layout;
};

// Names the case in test listings (gtest would otherwise print its raw bytes).
void PrintTo(const Layout& c, std::ostream* os) { *os << c.name; }

tw::ContainerOptions opts(int format, tw::Endian order = tw::Endian::Little) {
  tw::ContainerOptions o;
  o.tocFormat = format;
  o.metadataOrder = order;
  return o;
}

tw::ValueLayout layoutOf(tw::SegmentCode code, uint64_t chunk = 0, uint64_t gap = 0, bool reverse = false) {
  tw::ValueLayout l = tw::ValueLayout::with(code);
  l.chunk = chunk;
  l.gap = gap;
  l.reversePlacement = reverse;
  return l;
}

std::vector<Layout> layouts() {
  using C = tw::SegmentCode;
  std::vector<Layout> v = {
      {"Format2Offset4", opts(2), layoutOf(C::Offset4Len4)},
      {"Format2Offset8Len4", opts(2), layoutOf(C::Offset8Len4, 100)},
      {"Format2Offset8Len8", opts(2), layoutOf(C::Offset8Len8, 333, 5, true)},
      {"Format2ContinuedImmediates", opts(2), layoutOf(C::Immediate, 4)},
      {"Format2ManySegmentsBigEndian", opts(2, tw::Endian::Big), layoutOf(C::Offset4Len4, 3, 1, true)},
      {"Format1", opts(1), layoutOf(C::Offset4Len4, 50, 3)},
      {"Format1BigEndian", opts(1, tw::Endian::Big), layoutOf(C::Offset4Len4)},
  };
  tw::ContainerOptions nops = opts(2);
  nops.nopEvery = 3;
  nops.generation = 5;  // a generation entry after each block's first object entry
  v.push_back({"Format2NopsAndGenerations", nops, layoutOf(C::Offset4Len4, 9)});
  tw::ContainerOptions ext = opts(2, tw::Endian::Big);
  ext.extendedLabel = true;
  ext.descendingObjects = true;
  v.push_back({"ExtendedLabelDescendingObjects", ext, layoutOf(C::Offset8Len8, 64)});
  tw::ContainerOptions masked = opts(1);
  masked.format1IdTopByte = 0x5A;  // must be masked off the property and type ids
  v.push_back({"Format1TopByteMasked", masked, layoutOf(C::Offset4Len4)});
  return v;
}

class LayoutTest : public testing::TestWithParam<Layout> {};

// Many objects (so that the TOC spans several 1 KiB blocks and needs
// end-of-block jumps), each with a data value of the chosen layout, an
// immediate value, an empty value and a second type of one property.
TEST_P(LayoutTest, ValuesAndPositionsRoundTrip) {
  const Layout& p = GetParam();
  tw::ContainerWriter w(p.options);
  struct Written {
    uint32_t object;
    tw::ContainerWriter::ValueId data, small, empty, other;
    std::vector<uint8_t> bytes;
  };
  std::vector<Written> objects;
  for (int i = 0; i < 40; ++i) {
    Written o;
    o.object = w.newObjectId();
    o.bytes = pattern(200 + i * 13, static_cast<uint8_t>(i));
    o.data = w.addValue(o.object, "OMFI:TEST:Data", "omfi:DataValue", tw::DataSource::bytes(o.bytes), p.layout);
    o.small = w.addValue(o.object, "OMFI:TEST:Small", "omfi:Int16", tw::DataSource::bytes({0x12, 0x34}));
    o.empty = w.addValue(o.object, "OMFI:TEST:Empty", "omfi:DataValue", tw::DataSource::bytes({}),
                         tw::ValueLayout::with(tw::SegmentCode::Immediate));
    o.other = w.addValue(o.object, "OMFI:TEST:Small", "omfi:UInt16", tw::DataSource::bytes({0xAB, 0xCD}));
    objects.push_back(o);
  }
  std::vector<uint8_t> file = w.writeToMemory();

  std::unique_ptr<Container> c;
  std::string error;
  ASSERT_EQ(Container::open(std::make_unique<MemoryByteSource>(file.data(), file.size()), &c, &error),
            Status::Ok)
      << error;
  EXPECT_EQ(c->tocFormat(), p.options.tocFormat);
  EXPECT_EQ(c->metadataOrder(), p.options.metadataOrder == tw::Endian::Little ? ByteOrder::Little : ByteOrder::Big);
  EXPECT_EQ(c->extendedLabel(), p.options.extendedLabel);
  EXPECT_TRUE(std::is_sorted(c->objects().begin(), c->objects().end(),
                             [](const auto& a, const auto& b) { return a.id < b.id; }));

  auto propertyId = [&](const std::string& name) {
    for (uint32_t id : c->propertyDescriptors())
      if (*c->globalName(id) == name) return id;
    return 0u;
  };
  const uint32_t data = propertyId("OMFI:TEST:Data"), small = propertyId("OMFI:TEST:Small"),
                 empty = propertyId("OMFI:TEST:Empty");
  ASSERT_TRUE(data && small && empty);

  for (const Written& o : objects) {
    const auto* obj = c->findObject(o.object);
    ASSERT_NE(obj, nullptr);
    auto values = c->values(*obj);
    // The second type of Small follows the first (a NewType entry in format 2).
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0].property, data);
    EXPECT_EQ(values[1].property, small);
    EXPECT_EQ(values[2].property, small);
    EXPECT_EQ(values[3].property, empty);
    EXPECT_EQ(*c->globalName(values[1].type), "omfi:Int16");
    EXPECT_EQ(*c->globalName(values[2].type), "omfi:UInt16");

    const auto& v = values[0];
    const auto& segs = w.segments(o.data);
    ASSERT_EQ(v.segmentCount, segs.size());
    ASSERT_EQ(v.length, o.bytes.size());
    std::vector<uint8_t> back(o.bytes.size());
    size_t got = 0;
    ASSERT_EQ(c->read(v, 0, back.data(), back.size(), &got), Status::Ok);
    EXPECT_EQ(back, o.bytes);
    // Reads that start and end inside different segments, and past the end.
    std::vector<uint8_t> part(50);
    ASSERT_EQ(c->read(v, 17, part.data(), part.size(), &got), Status::Ok);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), o.bytes.begin() + 17));
    ASSERT_EQ(c->read(v, v.length - 5, part.data(), part.size(), &got), Status::EndOfData);
    EXPECT_EQ(got, 5u);
    // File position of each segment's first and last byte.
    uint64_t logical = 0;
    for (const auto& s : segs) {
      uint64_t pos = 0;
      if (s.immediate) {
        EXPECT_EQ(c->filePosition(v, logical, &pos), Status::Immediate);
      } else {
        ASSERT_EQ(c->filePosition(v, logical, &pos), Status::Ok);
        EXPECT_EQ(pos, s.fileOffset);
        ASSERT_EQ(c->filePosition(v, logical + s.length - 1, &pos), Status::Ok);
        EXPECT_EQ(pos, s.fileOffset + s.length - 1);
        EXPECT_EQ(file[pos], o.bytes[logical + s.length - 1]);
      }
      logical += s.length;
    }

    uint8_t two[2];
    ASSERT_EQ(c->read(values[1], 0, two, 2, &got), Status::Ok);
    EXPECT_EQ(two[0], 0x12);  // immediates are raw bytes, never swapped
    EXPECT_EQ(two[1], 0x34);
    ASSERT_EQ(c->read(values[2], 0, two, 2, &got), Status::Ok);
    EXPECT_EQ(two[0], 0xAB);
    EXPECT_EQ(values[3].length, 0u);  // Immediate0 in format 2: a code byte and no data
    EXPECT_EQ(c->read(values[3], 0, two, 1, &got), Status::EndOfData);
  }
}

INSTANTIATE_TEST_SUITE_P(Writer, LayoutTest, testing::ValuesIn(layouts()),
                         [](const testing::TestParamInfo<Layout>& i) { return std::string(i.param.name); });

// Format 2 resolves references through the value's recording object, whose
// keys need not equal the object ids; format 1 keys are the ids.
TEST(ContainerReferences, RecordingObjectMapsKeysToIds) {
  for (uint32_t bias : {0u, 1000u}) {
    tw::OmfWriter::Options o;
    o.revision = tw::OmfRevision::Rev2;
    o.keyBias = bias;
    tw::OmfWriter w(o);
    uint32_t head = w.head();
    uint32_t a = w.newObject("MMOB"), b = w.newObject("CMOB");
    auto arr = w.setObjRefArray(head, "OMFI:HEAD:Mobs", {b, a});
    std::vector<uint8_t> file = w.writeToMemory();
    std::unique_ptr<Container> c;
    ASSERT_EQ(Container::open(std::make_unique<MemoryByteSource>(file.data(), file.size()), &c, nullptr),
              Status::Ok);
    const auto* h = c->findObject(1);
    ASSERT_NE(h, nullptr);
    const omftk::bento::Value* v = nullptr;
    for (const auto& x : c->values(*h))
      if (c->globalName(x.property) && *c->globalName(x.property) == "OMFI:HEAD:Mobs") v = &x;
    ASSERT_NE(v, nullptr);
    EXPECT_NE(v->referenceList, 0u);
    EXPECT_EQ(v->length, w.container().valueSize(arr));
    uint32_t id = 0;
    ASSERT_EQ(c->resolveReference(*v, b + bias, &id), Status::Ok);
    EXPECT_EQ(id, b);
    ASSERT_EQ(c->resolveReference(*v, a + bias, &id), Status::Ok);
    EXPECT_EQ(id, a);
    EXPECT_EQ(c->resolveReference(*v, 0x7FFFFFF0, &id), Status::BadReference);
  }
}

// A value whose segments are split between two runs of its object's entries
// (the object named again later in the TOC, or revisited inside a long run)
// is one value: its segments concatenated in TOC order.
TEST(ContainerToc, ValueContinuedInALaterRun) {
  for (bool sameRun : {false, true}) {
    SCOPED_TRACE(sameRun ? "same long run" : "later run");
    // The ids the appended entries name: the same writer calls in the same
    // order give the same ids, so a dry run tells them.
    tw::ContainerWriter w(opts(2));
    const uint32_t a = w.newObjectId(), b = w.newObjectId();
    const std::vector<uint8_t> first = pattern(10, 1);
    w.addValue(a, "OMFI:TEST:Data", "omfi:DataValue", tw::DataSource::bytes(first));
    // b comes last in the TOC; with 40 properties its run is a long one.
    for (int i = 0; i < 40; ++i)
      w.addValue(b, "OMFI:TEST:P" + std::to_string(i), "omfi:Int32", tw::DataSource::bytes(pattern(4, uint8_t(i))));
    const uint32_t target = sameRun ? b : a;
    const uint32_t prop = w.propertyId(sameRun ? "OMFI:TEST:P0" : "OMFI:TEST:Data");
    const uint32_t type = w.typeId(sameRun ? "omfi:Int32" : "omfi:DataValue");
    // Appended TOC entries: NewObject (target, prop, type), then a 3-byte segment at file offset 0.
    tw::ByteWriter extra;
    extra.u8(1).u32(target).u32(prop).u32(type).u8(5).u32(0).u32(3);
    std::vector<uint8_t> file;
    {
      tw::ContainerOptions withExtra = opts(2);
      withExtra.tocInjections = {{SIZE_MAX, extra.bytes()}};
      tw::ContainerWriter w2(withExtra);
      const uint32_t a2 = w2.newObjectId(), b2 = w2.newObjectId();
      w2.addValue(a2, "OMFI:TEST:Data", "omfi:DataValue", tw::DataSource::bytes(first));
      for (int i = 0; i < 40; ++i)
        w2.addValue(b2, "OMFI:TEST:P" + std::to_string(i), "omfi:Int32",
                    tw::DataSource::bytes(pattern(4, uint8_t(i))));
      ASSERT_EQ(w2.propertyId(sameRun ? "OMFI:TEST:P0" : "OMFI:TEST:Data"), prop);
      ASSERT_EQ(w2.typeId(sameRun ? "omfi:Int32" : "omfi:DataValue"), type);
      file = w2.writeToMemory();
    }
    std::unique_ptr<Container> c;
    std::string error;
    ASSERT_EQ(Container::open(std::make_unique<MemoryByteSource>(file.data(), file.size()), &c, &error),
              Status::Ok)
        << error;
    const auto* obj = c->findObject(target);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(c->values(*obj).size(), sameRun ? 40u : 1u);
    const omftk::bento::Value* v = c->findValue(*obj, prop);
    ASSERT_NE(v, nullptr);
    const std::vector<uint8_t> head = sameRun ? pattern(4, 0) : first;
    ASSERT_EQ(v->length, head.size() + 3);
    EXPECT_EQ(v->segmentCount, 2u);
    std::vector<uint8_t> back(v->length);
    size_t got = 0;
    ASSERT_EQ(c->read(*v, 0, back.data(), back.size(), &got), Status::Ok);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), back.begin()));
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 3, back.begin() + long(head.size())));
  }
}

}  // namespace
