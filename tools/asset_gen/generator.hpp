#pragma once
// Build-time generator of the page's asset table (see src/assets.hpp for the reader's side).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/assets.hpp"
#include "common/result.hpp"

namespace nuvrek::asset_gen {

struct File {
  std::string key;  // "/" and the path below the folder, "/" separators
  std::vector<std::uint8_t> plain;
  std::vector<std::uint8_t> stored;  // Brotli
};

// Inline code in a page: inline <script> content, <style> elements, style attributes, event
// handler attributes (on...), javascript: addresses. One text per finding, with its line.
std::vector<std::string> find_inline_code(std::string_view html);

// Every regular file below dir, keyed and sorted by key (byte order). Fails on anything that is
// neither a folder nor a regular file, and on a folder that cannot be read.
Result<std::vector<File>> collect(const std::filesystem::path& dir);

// Brotli at the highest quality, several files at once.
Status<> compress_all(std::vector<File>& files);

// "'sha256-{base64 of the SHA-256 of bytes}'".
std::string sha256_source(const std::vector<std::uint8_t>& bytes);

// The perfect-hash index: a seed, one displacement per bucket, and for every slot the index of
// the file that lives there.
struct Index {
  std::uint64_t seed = 0;
  std::vector<asset_data::Displacement> displacements;
  std::vector<std::size_t> slot_to_file;
};
Result<Index> build_index(const std::vector<std::string>& keys);

struct Output {
  std::filesystem::path cpp;   // the table's source
  std::filesystem::path blob;  // the compressed bodies, embedded by the source with .incbin
  std::string function;        // the table is nuvrek::{function}()
};

// The whole run: collect, refuse pages with inline code, compress, hash, index, write.
Status<> generate(const std::filesystem::path& dist, const Output& out);

}  // namespace nuvrek::asset_gen
