// Session failures, which a real toolkit gives only when it runs out of
// memory: the reader is handed session calls that fail when a test says so
// and count the calls the reader makes.
#include "omf/omf_media_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fixture_path.h"
#include "support/scratch_dir.h"

namespace {
omfErr_t gBeginStatus = 0;  // returned instead of calling the toolkit when non-zero
omfErr_t gInitStatus = 0;
int gEndCalls = 0;
int gCloseCalls = 0;

void resetWraps() {
  gBeginStatus = gInitStatus = 0;
  gEndCalls = gCloseCalls = 0;
}

// Stand-ins for the toolkit's session calls: fail when told to, count, and
// otherwise call the toolkit.
omfErr_t beginSession(const void* id, omfSessionHdl_t* s) {
  if (gBeginStatus != 0) return gBeginStatus;
  return omfsBeginSession(id, s);
}
omfErr_t init(omfSessionHdl_t s) {
  if (gInitStatus != 0) return gInitStatus;
  return omfmInit(s);
}
omfErr_t endSession(omfSessionHdl_t s) {
  ++gEndCalls;
  return omfsEndSession(s);
}
omfErr_t closeFile(omfHdl_t f) {
  ++gCloseCalls;
  return omfsCloseFile(f);
}
}  // namespace

namespace omfsrc {
namespace {

const SessionCalls kCalls{beginSession, init, endSession, closeFile};

TEST(SessionFailure, BeginFailsThenEveryCallSaysSessionNotStarted) {
  resetWraps();
  gBeginStatus = OM_ERR_NO_MEMORY;
  OmfMediaReader reader(kCalls);
  EXPECT_FALSE(reader.sessionStarted);
  EXPECT_EQ(reader.lastStatus, OM_ERR_NO_MEMORY);
  EXPECT_EQ(std::string(reader.errorText),
            "Unable to begin OMF session: " + std::to_string(OM_ERR_NO_MEMORY) + "\n");

  const auto dir = test::scratchDir("session_failure");
  EXPECT_FALSE(reader.openInfoFile((dir / "r.txt").string().c_str()));
  EXPECT_STREQ(reader.errorText, "Session Not Started");
  EXPECT_EQ(reader.openFile(test::omfFixture("omf2_dv_pal.omf").c_str()), -1);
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
    OmfMediaReader reader(kCalls);
    EXPECT_FALSE(reader.sessionStarted);
    EXPECT_EQ(std::string(reader.errorText),
              "Unable to initialize OMF session: " + std::to_string(OM_ERR_BAD_SESSION) + "\n");
    EXPECT_EQ(gEndCalls, 1);
    EXPECT_EQ(reader.openFile(test::omfFixture("omf2_dv_pal.omf").c_str()), -1);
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
      OmfMediaReader reader(kCalls);
      if (c.file != nullptr) reader.openFile(test::omfFixture(c.file).c_str());
      reader.teardown();
      reader.teardown();
    }
    EXPECT_EQ(gCloseCalls, c.closes);
    EXPECT_EQ(gEndCalls, 1);
  }
}

}  // namespace
}  // namespace omfsrc
