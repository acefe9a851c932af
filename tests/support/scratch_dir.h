// A test's directory under the build tree (OMFSRC_BINARY_DIR/test_scratch),
// for files worth a look after the run; TempDir is for those that are not.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace omfsrc::test {

// A fresh directory under the build tree for the running test's files, kept
// after the run for a look at what the test wrote.  CTest runs every test
// case in its own process, in parallel, so the directory is named after the
// test case as well: no two running tests share one.
inline std::filesystem::path scratchDir(const std::string& name) {
  std::string test = "outside_a_test";
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    test = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(test.begin(), test.end(), '/', '_');
  }
  auto dir = std::filesystem::path(OMFSRC_BINARY_DIR) / "test_scratch" / name / test;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace omfsrc::test
