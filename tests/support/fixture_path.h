// Where the tests find the files written by others: tests/fixtures in the
// checkout (OMFSRC_FIXTURES_DIR), never a folder beside it.
#pragma once

#include <filesystem>
#include <string>

namespace omfsrc::test {

// `relative` under the fixtures folder, e.g. "omf/omf2_dv_pal.omf" or
// "media/dv25_pal_720x576.dif".
inline std::string fixture(const std::string& relative) {
  return (std::filesystem::path(OMFSRC_FIXTURES_DIR) / relative).string();
}

// An OMF file of fixtures/omf by its name.
inline std::string omfFixture(const std::string& name) { return fixture("omf/" + name); }

}  // namespace omfsrc::test
