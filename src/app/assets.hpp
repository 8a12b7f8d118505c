#pragma once
// The page's files, compiled into the program and served on the app scheme.
//
// tools/asset_gen turns the built page (ui/dist) into a static table: every file Brotli-compressed
// under its key ("/" and its path below the folder), the hash sources of its scripts for the
// content-security policy, and a perfect-hash index so that a lookup costs one hash and one whole-key
// comparison. embedded_asset_table() is that table for the launcher's page.
//
//   nuvrek::AssetTable table = nuvrek::embedded_asset_table();
//   auto reply = nuvrek::serve_app_request(table, policy, "/index.html");
//   // reply.status 200: reply.content_type, reply.headers, reply.body. 404: fail the request.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nuvrek {

// A content-security-policy source for one script or style: "'sha256-", the base64 SHA-256 of
// its plain bytes, "'".
struct PageHash {
  enum class Kind { Script, Style };
  Kind kind = Kind::Script;
  std::string_view source;
  friend bool operator==(const PageHash&, const PageHash&) = default;
};

// The generated data behind an AssetTable. Only the generator writes these; everyone else goes
// through AssetTable.
namespace asset_data {

struct Entry {
  std::string_view key;
  std::uint64_t offset = 0;       // of the stored body in the blob
  std::uint64_t stored_size = 0;  // compressed bytes
  std::uint64_t plain_size = 0;   // bytes once decompressed
};

struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

struct Page {
  std::string_view key;
  std::span<const PageHash> hashes;  // the page's own inline code; empty for our pages
};

struct Table {
  std::uint64_t seed = 0;
  std::span<const Displacement> displacements;  // one per bucket
  std::span<const Entry> entries;               // in slot order
  const unsigned char* blob = nullptr;
  std::span<const PageHash> script_hashes;
  std::span<const Page> pages;
};

struct KeyHash {
  std::uint32_t bucket;
  std::uint32_t f1;
  std::uint32_t f2;
};

constexpr std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// The index's hash, shared by the generator and the lookup.
constexpr KeyHash hash_key(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix64(seed);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  h = mix64(h ^ key.size());
  const std::uint64_t h2 = mix64(h ^ 0x9e3779b97f4a7c15ULL);
  return {static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(h2)};
}

constexpr std::size_t slot_of(const KeyHash& h, Displacement d, std::size_t slots) {
  return static_cast<std::size_t>((std::uint64_t{h.f2} + std::uint64_t{h.f1} * d.d1 + d.d2) % slots);
}

}  // namespace asset_data

class AssetTable {
 public:
  struct Item {
    std::string_view key;
    std::span<const std::uint8_t> stored;  // the compressed body
  };

  AssetTable() = default;  // no files
  explicit AssetTable(const asset_data::Table& data) : data_(&data) {}

  // The file's plain bytes. Nothing when the key is not exactly one of the table's (byte for byte),
  // or when its stored body is empty or does not decode to its very end.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  // Every key with its stored body, in no particular order.
  std::vector<Item> iter() const;

  // The script hashes together with the given page's own hashes (none for a key without any).
  std::vector<PageHash> hashes(std::string_view page_key) const;

  std::size_t size() const { return data_ ? data_->entries.size() : 0; }

 private:
  const asset_data::Entry* find(std::string_view key) const;
  const asset_data::Table* data_ = nullptr;
};

// Decodes one whole Brotli stream. Nothing for an empty input, a stream cut short, a corrupt
// stream, or bytes left over after the stream's end. size_hint only reserves the buffer.
std::optional<std::vector<std::uint8_t>> decode_stored_body(std::span<const std::uint8_t> stored,
                                                            std::size_t size_hint = 0);

// The launcher's own page, generated from ui/dist by the build (module nuvrek_assets_embedded).
AssetTable embedded_asset_table();

// ---- Serving on the app scheme ----

struct AppResponse {
  int status = 404;          // 200, or 404 when no file answers the path
  std::string content_type;  // empty on 404
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// The keys tried for a request path, in order: the path itself, with ".html", with "/index.html",
// and "/index.html". The path loses one trailing "/", is percent-decoded, loses one leading "/";
// "." and ".." are kept as they are, so they match no key.
std::vector<std::string> app_request_keys(std::string_view request_path);

// The policy sent with a page: the configured policy with "script-src" and "style-src" each
// present, each holding 'self', and each followed by the page's hashes of its kind.
std::string page_policy(std::string_view configured_policy, std::span<const PageHash> hashes);

// Content type by the key's extension (ASCII case ignored); "application/octet-stream" otherwise.
std::string_view content_type_for(std::string_view key);

// One request of the main webview's page: the first key that answers, its content type, and for
// a ".html" key the Content-Security-Policy header. The path is the request URI's path, still
// percent-encoded, without query or fragment.
AppResponse serve_app_request(const AssetTable& table, std::string_view configured_policy,
                              std::string_view request_path);

}  // namespace nuvrek
