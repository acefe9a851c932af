// Session failures, which a real toolkit gives only when it runs out of
// memory: this binary is linked with the toolkit's session calls wrapped
// (-Wl,--wrap, see CMakeLists.txt) so that a test can make them fail and
// count the calls the reader makes.
#include "omf/omf_media_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "omf/omf_test_paths.h"

namespace {
omfErr_t gBeginStatus = 0;  // returned instead of calling the toolkit when non-zero
omfErr_t gInitStatus = 0;
int gEndCalls = 0;
int gCloseCalls = 0;

void resetWraps() {
  gBeginStatus = gInitStatus = 0;
  gEndCalls = gCloseCalls = 0;
}
}  // namespace

// The toolkit is C++ (mangled names); --wrap works on the symbol names.
extern "C" {
omfErr_t __real__Z16omfsBeginSessionPKvPP13omfSessionRec(const void*, omfSessionHdl_t*);
omfErr_t __real__Z8omfmInitP13omfSessionRec(omfSessionHdl_t);
omfErr_t __real__Z14omfsEndSessionP13omfSessionRec(omfSessionHdl_t);
omfErr_t __real__Z13omfsCloseFileP10omfFileRec(omfHdl_t);

omfErr_t __wrap__Z16omfsBeginSessionPKvPP13omfSessionRec(const void* id, omfSessionHdl_t* s) {
  if (gBeginStatus != 0) return gBeginStatus;
  return __real__Z16omfsBeginSessionPKvPP13omfSessionRec(id, s);
}
omfErr_t __wrap__Z8omfmInitP13omfSessionRec(omfSessionHdl_t s) {
  if (gInitStatus != 0) return gInitStatus;
  return __real__Z8omfmInitP13omfSessionRec(s);
}
omfErr_t __wrap__Z14omfsEndSessionP13omfSessionRec(omfSessionHdl_t s) {
  ++gEndCalls;
  return __real__Z14omfsEndSessionP13omfSessionRec(s);
}
omfErr_t __wrap__Z13omfsCloseFileP10omfFileRec(omfHdl_t f) {
  ++gCloseCalls;
  return __real__Z13omfsCloseFileP10omfFileRec(f);
}
}

namespace omfsrc {
namespace {

TEST(SessionFailure, BeginFailsThenEveryCallSaysSessionNotStarted) {
  resetWraps();
  gBeginStatus = OM_ERR_NO_MEMORY;
  OmfMediaReader reader;
  EXPECT_FALSE(reader.sessionStarted);
  EXPECT_EQ(reader.lastStatus, OM_ERR_NO_MEMORY);
  EXPECT_EQ(std::string(reader.errorText),
            "Unable to begin OMF session: " + std::to_string(OM_ERR_NO_MEMORY) + "\n");

  const auto dir = testing::scratchDir("session_failure");
  EXPECT_FALSE(reader.openInfoFile((dir / "r.txt").string().c_str()));
  EXPECT_STREQ(reader.errorText, "Session Not Started");
  EXPECT_EQ(reader.openFile(testing::fixture("omf2_dv_pal.omf").c_str()), -1);
  EXPECT_STREQ(reader.errorText, "Session Not Started");
  reader.teardown();
  EXPECT_EQ(gEndCalls, 0);  // there is no session to end
  EXPECT_EQ(gCloseCalls, 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST(SessionFailure, InitFailureEndsTheSessionOnce) {
  resetWraps();
  gInitStatus = OM_ERR_BAD_SESSION;
  {
    OmfMediaReader reader;
    EXPECT_FALSE(reader.sessionStarted);
    EXPECT_EQ(std::string(reader.errorText),
              "Unable to initialize OMF session: " + std::to_string(OM_ERR_BAD_SESSION) + "\n");
    EXPECT_EQ(gEndCalls, 1);
    EXPECT_EQ(reader.openFile(testing::fixture("omf2_dv_pal.omf").c_str()), -1);
    reader.teardown();
  }  // and the destructor's teardown
  EXPECT_EQ(gEndCalls, 1);
}

// Counts of the toolkit's close calls across the reader's three ends of life.
TEST(SessionFailure, TeardownClosesAndEndsExactlyOnce) {
  struct Case {
    const char* what;
    const char* file;  // nullptr: no open at all
    int closes;
  } cases[] = {
      {"never opened", nullptr, 0},
      {"open failed", "no_such_file.omf", 0},  // the failed open already ended the session
      {"opened", "omf2_dv_pal.omf", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetWraps();
    {
      OmfMediaReader reader;
      if (c.file != nullptr) reader.openFile(testing::fixture(c.file).c_str());
      reader.teardown();
      reader.teardown();
    }
    EXPECT_EQ(gCloseCalls, c.closes);
    EXPECT_EQ(gEndCalls, 1);
  }
}

}  // namespace
}  // namespace omfsrc
