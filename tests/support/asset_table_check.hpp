#pragma once
// Checks an asset table against the folder it was generated from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/assets.hpp"
#include "common/encoding.hpp"
#include "common/sha256.hpp"

namespace asset_check {

namespace fs = std::filesystem;
using nuvrek::AssetTable;
using nuvrek::PageHash;
using Bytes = std::vector<std::uint8_t>;

inline Bytes read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// key -> plain bytes of every file below dir
inline std::map<std::string, Bytes> files_below(const fs::path& dir) {
  std::map<std::string, Bytes> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out["/" + fs::relative(e.path(), dir).generic_string()] = read_bytes(e.path());
  }
  return out;
}

inline std::string sha256_base64(const Bytes& b) {
  return nuvrek::base64_encode(
      nuvrek::sha256_bytes(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())));
}

// Checks a table against the folder it was generated from: every key and its bytes, the script
// hashes, every key with a byte changed, cut or extended.
inline void expect_table_matches(const AssetTable& table, const fs::path& dir) {
  const auto files = files_below(dir);
  ASSERT_FALSE(files.empty());

  std::set<std::string> keys;
  for (const auto& item : table.iter()) {
    EXPECT_TRUE(keys.insert(std::string(item.key)).second) << "duplicate key " << item.key;
    EXPECT_FALSE(item.stored.empty()) << item.key;  // every body is compressed, empty files too
  }
  std::set<std::string> expected_keys;
  for (const auto& [k, _] : files) expected_keys.insert(k);
  EXPECT_EQ(keys, expected_keys);
  EXPECT_EQ(table.size(), files.size());

  std::multiset<std::string> expected_hashes;
  for (const auto& [key, bytes] : files) {
    auto got = table.get(key);
    ASSERT_TRUE(got.has_value()) << key;
    EXPECT_TRUE(*got == bytes) << key;
    if (key.ends_with(".js")) expected_hashes.insert("'sha256-" + sha256_base64(bytes) + "'");
  }
  for (const auto& [key, _] : files) {
    if (!key.ends_with(".html")) continue;
    std::multiset<std::string> got;
    for (const auto& h : table.hashes(key)) {
      EXPECT_EQ(h.kind, PageHash::Kind::Script);
      EXPECT_EQ(h.source.size(), 53u);
      got.insert(std::string(h.source));
    }
    EXPECT_EQ(got, expected_hashes) << key;
  }

  for (const auto& key : expected_keys) {
    std::vector<std::string> mutants = {key + "x", key + '\0', key.substr(0, key.size() - 1), key.substr(1)};
    for (std::size_t i = 0; i < key.size(); ++i) {
      std::string m = key;
      m[i] = static_cast<char>(m[i] ^ 0x01);
      mutants.push_back(m);
      m[i] = static_cast<char>(key[i] ^ 0x80);
      mutants.push_back(m);
    }
    for (const auto& m : mutants) {
      if (expected_keys.count(m)) continue;  // happens to name another file
      EXPECT_FALSE(table.get(m).has_value()) << "mutant of " << key << " found: " << m;
    }
  }
}

}  // namespace asset_check
