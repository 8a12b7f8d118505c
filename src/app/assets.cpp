/*
 * Finds the page's compressed files in a generated table and answers page requests with them.
 * serve_app_request() turns a path into candidate keys, takes the first whose body decodes, and
 * gives HTML a policy extended with that page's hashes. AssetTable keeps just a pointer to the
 * generated data, so that data must outlive the table and the views it hands out. Nothing here
 * writes to it.
 */
#include "app/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

#include "common/text.hpp"

namespace nuvrek {

namespace {

// Lets unique_ptr free the decoder on each of the return paths in decode_stored_body().
struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XY" becomes the byte XY; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound makes sure both digits exist: "%41" becomes "A" (4 * 16 + 1 = 65), while a final
    // "%4" is copied as it stands. Decoding is a single pass, so "%2541" yields "%41" and not "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// "/" and the path's non-empty components joined by "/".
std::string key_of(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  // Empty components are skipped, so "//a///b/" gives "/a/b". When no slash is left, end is the
  // path's size and start moves one past it, which ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      key.push_back('/');
      key.append(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return key.empty() ? std::string("/") : key;
}

bool ends_with_html(std::string_view key) {
  return key.size() >= 5 && ascii_iequals(key.substr(key.size() - 5), ".html");
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_stored_body(std::span<const std::uint8_t> stored,
                                                            std::size_t size_hint) {
  if (stored.empty()) return std::nullopt;
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(size_hint);
  std::size_t available_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  std::array<std::uint8_t, std::size_t{64} * 1024> chunk;
  for (;;) {
    // The output window is reset on each pass, but available_in and next_in carry over, so the
    // decoder resumes where it stopped.
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // The output is stored before the result is looked at, because the call that reports success
    // can also deliver the last bytes.
    out.insert(out.end(), chunk.data(), next_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // The stream ended: the body must end with it.
      if (available_in != 0) return std::nullopt;
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // An error, or the input ran out before the stream's end.
    return std::nullopt;
  }
}

const asset_data::Entry* AssetTable::find(std::string_view key) const {
  // The two emptiness checks also keep the modulo operations below from dividing by zero.
  if (!data_ || data_->entries.empty() || data_->displacements.empty()) return nullptr;
  const auto h = asset_data::hash_key(key, data_->seed);
  // The key's bucket picks a displacement pair, and that pair with f1 and f2 picks the slot. With
  // f1 = 10, f2 = 7, d1 = 2, d2 = 3 and 8 slots, (7 + 10 * 2 + 3) % 8 is slot 6. The generator
  // must use the same two functions, or keys would be looked for in the wrong slots.
  const auto& d = data_->displacements[h.bucket % data_->displacements.size()];
  const auto& entry = data_->entries[asset_data::slot_of(h, d, data_->entries.size())];
  // An unknown key lands in some slot too, so only the full comparison tells whether it was found.
  return entry.key == key ? &entry : nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const auto* entry = find(key);
  if (!entry) return std::nullopt;
  return decode_stored_body({data_->blob + entry->offset, entry->stored_size}, entry->plain_size);
}

std::vector<AssetTable::Item> AssetTable::iter() const {
  std::vector<Item> items;
  if (!data_) return items;
  items.reserve(data_->entries.size());
  for (const auto& e : data_->entries) items.push_back({e.key, {data_->blob + e.offset, e.stored_size}});
  return items;
}

std::vector<PageHash> AssetTable::hashes(std::string_view page_key) const {
  std::vector<PageHash> out;
  if (!data_) return out;
  // The shared script hashes go to any page, even to a key that is not in the table.
  out.assign(data_->script_hashes.begin(), data_->script_hashes.end());
  for (const auto& page : data_->pages) {
    if (page.key == page_key) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
  }
  return out;
}

std::vector<std::string> app_request_keys(std::string_view request_path) {
  std::string_view raw = request_path;
  // For "/shop/" the keys are "/shop", "/shop.html", "/shop/index.html" and "/index.html". As the
  // last key does not depend on the path, an unknown path is answered with the start page.
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  return {key_of(path), key_of(path + ".html"), key_of(path + "/index.html"), "/index.html"};
}

std::string page_policy(std::string_view configured_policy, std::span<const PageHash> hashes) {
  std::vector<Directive> directives;
  std::string_view rest = configured_policy;
  while (!rest.empty()) {
    const auto semi = rest.find(';');
    // Without a further semicolon, semi is npos and substr() takes the whole remainder.
    const std::string_view part = trim_ascii_space(rest.substr(0, semi));
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    if (part.empty()) continue;
    Directive d;
    std::string_view tokens = part;
    bool first = true;
    // Trimming first means that the text starts with a non-space, so each pass consumes at least
    // one character and the loop ends.
    while (!(tokens = trim_ascii_space(tokens)).empty()) {
      const auto e = static_cast<std::size_t>(std::ranges::find_if(tokens, is_ascii_space) - tokens.begin());
      std::string token(tokens.substr(0, e));
      tokens.remove_prefix(e);
      if (first) {
        d.name = std::move(token);
        first = false;
      } else {
        d.sources.push_back(std::move(token));
      }
    }
    directives.push_back(std::move(d));
  }

  const std::pair<std::string_view, PageHash::Kind> kinds[] = {{"script-src", PageHash::Kind::Script},
                                                               {"style-src", PageHash::Kind::Style}};
  for (const auto& entry : kinds) {
    const std::string_view name = entry.first;
    const PageHash::Kind kind = entry.second;
    auto it = std::find_if(directives.begin(), directives.end(),
                           [&](const Directive& d) { return ascii_iequals(d.name, name); });
    // A directive that is absent starts out empty and does not inherit the sources of default-src.
    // The policy from content_security_policy() gets its script-src this way, at the end.
    if (it == directives.end()) {
      directives.push_back({std::string(name), {}});
      // push_back() may move the vector's storage, so the iterator has to be taken again.
      it = directives.end() - 1;
    }
    if (std::none_of(it->sources.begin(), it->sources.end(),
                     [](const std::string& s) { return ascii_iequals(s, "'self'"); })) {
      it->sources.emplace_back("'self'");
    }
    for (const auto& h : hashes) {
      // Browsers ignore 'unsafe-inline' in a directive that holds a hash, so one Style hash would
      // switch off the inline styles that the configured policy allows.
      if (h.kind == kind) it->sources.emplace_back(h.source);
    }
  }

  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
      {".html", "text/html"},       {".htm", "text/html"},
      {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},         {".json", "application/json"},
      {".map", "application/json"}, {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},    {".png", "image/png"},
      {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},        {".webp", "image/webp"},
      {".avif", "image/avif"},      {".ico", "image/x-icon"},
      {".woff", "font/woff"},       {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},         {".otf", "font/otf"},
      {".txt", "text/plain"},       {".wasm", "application/wasm"},
  };
  const auto slash = key.rfind('/');
  // Cutting the folders off first keeps a dot in a folder name from counting: "/v1.2/readme" has
  // no extension, and "/app.js.map" is judged by ".map".
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view ext = name.substr(dot);
    for (const auto& [e, type] : TYPES) {
      if (ascii_iequals(e, ext)) return type;
    }
  }
  return "application/octet-stream";
}

AppResponse serve_app_request(const AssetTable& table, std::string_view configured_policy,
                              std::string_view request_path) {
  AppResponse response;
  for (const auto& key : app_request_keys(request_path)) {
    auto body = table.get(key);
    // A missing key and a body that does not decode are treated alike: the next key is tried.
    if (!body) continue;
    response.status = 200;
    response.content_type = content_type_for(key);
    response.body = std::move(*body);
    if (ends_with_html(key)) {
      // The hashes belong to the key that answered, not to the path asked for, so a path that
      // falls back to "/index.html" gets that page's hashes.
      const auto hashes = table.hashes(key);
      response.headers.emplace_back("Content-Security-Policy", page_policy(configured_policy, hashes));
    }
    return response;
  }
  // No key answered, so the defaults stand: status 404 with no type, headers or body.
  return response;
}

}  // namespace nuvrek
