// The fixture compositions' expected mixdowns (<file>.<track>.f32: raw
// little-endian float32, mono, 48 kHz, no header), read whole:
// one reader for every test that compares a render with one.
#pragma once

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace omfsrc::test {

inline std::vector<float> readF32(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  return samples;
}

}  // namespace omfsrc::test
