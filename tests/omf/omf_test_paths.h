// Paths shared by the reader's tests.
#pragma once

#include <filesystem>
#include <string>

namespace omfsrc::testing {

inline std::string fixture(const std::string& name) {
  return (std::filesystem::path(OMFSRC_FIXTURES_DIR) / "omf" / name).string();
}

// A fresh directory under the build tree for one test binary's files.
inline std::filesystem::path scratchDir(const std::string& name) {
  auto dir = std::filesystem::path(OMFSRC_BINARY_DIR) / "test_scratch" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace omfsrc::testing
