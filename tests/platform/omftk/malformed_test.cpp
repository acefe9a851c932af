// Broken files get a status from every call, never a crash or a read outside
// the file: the writer's catalogue of malformations, truncation at every
// structural boundary, and damaged TOCs and labels.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/omftk/toolkit/omf_toolkit.h"
#include "platform/omftk/toolkit_walk.h"

#include "support/omf_writer.h"
#include "support/temp_dir.h"

namespace {

namespace tw = omfsrc::testing;
namespace fs = std::filesystem;

const fs::path& tempDir() {
  static const omfsrc::test::TempDir dir("omftk_malformed_test");
  return dir.path();
}

class Session {
 public:
  Session() { omfsBeginSession(nullptr, &session_); }
  ~Session() { omfsEndSession(session_); }
  // Opens `path`; when that works, walks everything and closes it again.
  omfErr_t openAndWalk(const fs::path& path, omfHdl_t* keep = nullptr) {
    omfHdl_t f = nullptr;
    omfErr_t e = omfsOpenFile(path.c_str(), session_, &f);
    if (e != OM_ERR_NONE) {
      EXPECT_EQ(f, nullptr);
      return e;
    }
    omftk::testing::walkEverything(f);
    if (keep) *keep = f;
    else EXPECT_EQ(omfsCloseFile(f), OM_ERR_NONE);
    return e;
  }

 private:
  omfSessionHdl_t session_ = nullptr;
};

// What opening each malformation gives.  Ranges outside the file are found
// when the TOC is read, so such a file does not open at all.
omfErr_t expectedOpen(tw::Malformation m) {
  using M = tw::Malformation;
  switch (m) {
    case M::EmptyFile:
    case M::NotOmf:
    case M::BadMagic: return OM_ERR_NOT_OMF;
    case M::TocOffsetPastEnd:
    case M::TocSizePastEnd:
    case M::ValueOffsetPastEnd:
    case M::ValueLengthPastEnd:
    case M::ValueLengthHuge:
    case M::TocEntryCrossesEnd: return OM_ERR_BAD_TOC;
    default: return OM_ERR_NONE;
  }
}

TEST(Malformed, EveryCatalogueEntryGivesAStatus) {
  for (tw::OmfRevision rev : {tw::OmfRevision::Rev2, tw::OmfRevision::Rev1}) {
    for (const auto& info : tw::allMalformations()) {
      SCOPED_TRACE(std::string(info.name) + (rev == tw::OmfRevision::Rev2 ? " rev 2" : " rev 1"));
      fs::path p = tempDir() / (std::string(info.name) + ".omf");
      tw::writeMalformed(p, info.m, rev);
      Session s;
      omfHdl_t f = nullptr;
      ASSERT_EQ(s.openAndWalk(p, &f), expectedOpen(info.m));
      if (!f) continue;
      omfObject_t head = nullptr;
      ASSERT_EQ(omfsGetHeadObject(f, &head), OM_ERR_NONE);
      omfFileRev_t r;
      ASSERT_EQ(omfsFileGetRev(f, &r), OM_ERR_NONE);
      const bool rev2 = r == kOmfRev2x;
      const omfProperty_t list = rev2 ? OMHEADMediaData : OMMediaData;
      const omfInt32 media = rev2 ? omfsLengthObjRefArray(f, head, list) : omfsLengthObjIndex(f, head, list);
      omfObject_t o = nullptr;
      omfUID_t id{};
      switch (info.m) {
        case tw::Malformation::ArrayCountLies:
          EXPECT_EQ(media, 1);  // from the byte length, not the stored 200
          break;
        case tw::Malformation::MissingReference:
          ASSERT_GE(media, 1);  // the last entry names no object
          EXPECT_EQ(rev2 ? omfsGetNthObjRefArray(f, head, list, &o, media)
                         : omfsGetNthObjIndex(f, head, list, media, &id, &o),
                    OM_ERR_BAD_REFERENCE);
          break;
        case tw::Malformation::ReferenceCycle: {
          // The descriptor's class CYCA has parent CYCB whose parent is CYCA.
          omfIterHdl_t it = nullptr;
          ASSERT_EQ(omfiIteratorAlloc(f, &it), OM_ERR_NONE);
          bool sawCycle = false;
          while (omfiGetNextObject(it, &o) == OM_ERR_NONE) {
            omfErr_t st = 0;
            EXPECT_FALSE(omfsIsTypeOf(f, o, "ZZZZ", &st));
            sawCycle |= st == OM_ERR_CYCLE;
          }
          omfiIteratorDispose(f, it);
          EXPECT_TRUE(sawCycle);
          break;
        }
        default:
          break;
      }
      omfsCloseFile(f);
    }
  }
}

TEST(Malformed, TruncatedAnywhere) {
  tw::VideoWrapOptions o;
  o.codec = "DV/C";
  o.data = tw::DataSource::fill(144000 * 2, 0x5A);
  for (tw::OmfRevision rev : {tw::OmfRevision::Rev2, tw::OmfRevision::Rev1}) {
    o.revision = rev;
    fs::path whole = tempDir() / "whole.omf";
    tw::writeVideoOmf(whole, o);
    const auto points = tw::truncationPoints(whole);
    ASSERT_GT(points.size(), 5u);
    for (const auto& t : points) {
      for (bool keepLabel : {false, true}) {
        SCOPED_TRACE(t.what + (keepLabel ? " with label" : ""));
        fs::path cut = tempDir() / "cut.omf";
        tw::writeTruncated(whole, cut, t.size, keepLabel);
        Session s;
        omfErr_t e = s.openAndWalk(cut);
        // Without its label a cut file is not OMF; with the label kept, the
        // TOC or its values now run past the end (or, cut inside unused
        // bytes, the file still reads).
        if (!keepLabel && t.size + 24 <= fs::file_size(whole)) {
          EXPECT_EQ(e, OM_ERR_NOT_OMF);
        }
        if (keepLabel) {
          EXPECT_TRUE(e == OM_ERR_NONE || e == OM_ERR_BAD_TOC || e == OM_ERR_NOT_OMF) << e;
        }
      }
    }
  }
}

// Damage the writer's catalogue does not cover: bad TOC codes and entries,
// unknown label versions, heads that are missing or of an unknown version.
TEST(Malformed, DamagedTocLabelAndHead) {
  struct Case {
    const char* name;
    std::function<void(tw::OmfFileSpec&)> edit;
    omfErr_t expected;
  };
  const Case cases[] = {
      {"code 0 in the TOC", [](tw::OmfFileSpec& s) { s.omf.container.tocInjections = {{5, {0x00}}}; },
       OM_ERR_BAD_TOC},
      {"code 200 in the TOC", [](tw::OmfFileSpec& s) { s.omf.container.tocInjections = {{5, {200}}}; },
       OM_ERR_BAD_TOC},
      {"value before the first object",
       [](tw::OmfFileSpec& s) { s.omf.container.tocInjections = {{0, {5, 0, 0, 0, 0, 1, 0, 0, 0}}}; },
       OM_ERR_BAD_TOC},
      {"immediate of 9 bytes in format 1", nullptr, OM_ERR_BAD_TOC},
      {"label major 3", [](tw::OmfFileSpec& s) { s.omf.container.labelMajor = 3; }, OM_ERR_BAD_TOC},
      {"block size 0 falls back to the TOC size", [](tw::OmfFileSpec& s) { s.omf.container.labelBufSize = 0; },
       OM_ERR_NONE},
      {"no version: revision 1 assumed", [](tw::OmfFileSpec& s) { s.writeVersion = false; }, OM_ERR_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path p = tempDir() / "damaged.omf";
    if (c.edit) {
      tw::OmfFileSpec fileSpec;
      tw::MediaSpec m;
      m.descriptor = tw::CdciDescriptor::typical("DV/C", 720, 576, 0, {25, 1}, 1, {23, 336});
      m.data = tw::DataSource::fill(1000, 1);
      fileSpec.media.push_back(m);
      c.edit(fileSpec);
      tw::writeOmf(p, fileSpec);
    } else {
      // A format-1 record that claims 9 immediate bytes.
      tw::ContainerOptions o;
      o.tocFormat = 1;
      tw::ContainerWriter w(o);
      w.addValue(w.newObjectId(), "OMFI:X", "omfi:Long", tw::DataSource::bytes({1, 2, 3, 4}));
      std::vector<uint8_t> bytes = w.writeToMemory();
      const size_t toc = w.tocOffset();
      for (size_t r = toc; r + 24 <= toc + w.tocSize(); r += 24)
        if (bytes[r + 22] & 1) bytes[r + 16] = 9;
      std::FILE* out = std::fopen(p.c_str(), "wb");
      std::fwrite(bytes.data(), 1, bytes.size(), out);
      std::fclose(out);
    }
    Session s;
    EXPECT_EQ(s.openAndWalk(p), c.expected);
  }

  // A head of an unknown version, and a container without an OMF head.
  for (int which = 0; which < 2; ++which) {
    tw::OmfWriter::Options o;
    tw::OmfWriter w(o);
    uint32_t head = w.head();
    if (which == 0) w.setVersion(head, "OMFI:HEAD:Version", 3, 0);
    std::vector<uint8_t> bytes = w.writeToMemory();
    if (which == 1) {
      tw::ContainerWriter bare;
      bare.addValue(bare.newObjectId(), "OMFI:X", "omfi:Long", tw::DataSource::bytes({1, 2, 3, 4}));
      bytes = bare.writeToMemory();
    }
    fs::path p = tempDir() / "head.omf";
    std::FILE* out = std::fopen(p.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    Session s;
    EXPECT_EQ(s.openAndWalk(p), OM_ERR_BAD_HEAD) << which;
  }
}

}  // namespace
