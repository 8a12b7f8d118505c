#pragma once
// The whole of a file at once, for tests that compare or search what a program wrote.
#include <filesystem>
#include <fstream>
#include <string>

namespace nuvrek::testing {

// Every byte of the file; empty when it cannot be opened. Reads in large blocks (byte-by-byte
// reading is slow for big files in sanitizer builds) and to the end, so files under /proc,
// whose size is not known beforehand, are read whole too.
inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes;
  static constexpr std::size_t BLOCK = 64 * 1024;
  std::string block(BLOCK, '\0');
  while (in.read(block.data(), BLOCK) || in.gcount() > 0) bytes.append(block.data(), in.gcount());
  return bytes;
}

}  // namespace nuvrek::testing
