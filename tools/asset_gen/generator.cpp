#include "generator.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <numeric>
#include <sstream>
#include <thread>

namespace nuvrek::asset_gen {

namespace fs = std::filesystem;

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string to_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = lower(c);
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::size_t find_ci(std::string_view hay, std::string_view needle, std::size_t from) {
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    bool same = true;
    for (std::size_t j = 0; j < needle.size() && same; ++j) same = lower(hay[i + j]) == lower(needle[j]);
    if (same) return i;
  }
  return std::string_view::npos;
}

bool blank(std::string_view s) { return std::all_of(s.begin(), s.end(), is_space); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

Status<> write_file(const fs::path& path, const void* data, std::size_t size) {
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return fail("cannot write " + tmp.string() + ": " + std::strerror(errno));
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) return fail("cannot write " + tmp.string() + ": " + std::strerror(errno));
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) return fail("cannot rename " + tmp.string() + ": " + ec.message());
  return Ok{};
}

// A C++ string literal holding exactly these bytes.
std::string literal(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  out += '"';
  return out;
}

bool is_identifier(std::string_view s) {
  if (s.empty() || !(is_alpha(s[0]) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return is_alpha(c) || (c >= '0' && c <= '9') || c == '_'; });
}

}  // namespace

std::vector<std::string> find_inline_code(std::string_view html) {
  std::vector<std::string> found;
  const auto line_of = [&](std::size_t pos) {
    return std::to_string(1 + std::count(html.begin(), html.begin() + static_cast<long>(pos), '\n'));
  };
  const auto npos = std::string_view::npos;
  std::size_t i = 0;
  while (i < html.size()) {
    const std::size_t lt = html.find('<', i);
    if (lt == npos) break;
    if (html.substr(lt, 4) == "<!--") {
      const auto end = html.find("-->", lt + 4);
      i = end == npos ? html.size() : end + 3;
      continue;
    }
    if (lt + 1 >= html.size() || !is_alpha(html[lt + 1])) {
      // End tags, doctype, processing instructions and stray "<".
      i = lt + 1;
      continue;
    }
    std::size_t p = lt + 1;
    while (p < html.size() && !is_space(html[p]) && html[p] != '/' && html[p] != '>') ++p;
    const std::string name = to_lower(html.substr(lt + 1, p - lt - 1));
    bool has_src = false;
    while (p < html.size()) {
      while (p < html.size() && (is_space(html[p]) || html[p] == '/')) ++p;
      if (p >= html.size()) break;
      if (html[p] == '>') {
        ++p;
        break;
      }
      const std::size_t name_at = p;
      while (p < html.size() && !is_space(html[p]) && html[p] != '=' && html[p] != '>' && html[p] != '/') ++p;
      if (p == name_at) ++p;  // a lone "=": skip it
      const std::string attr = to_lower(html.substr(name_at, p - name_at));
      std::string_view value;
      std::size_t q = p;
      while (q < html.size() && is_space(html[q])) ++q;
      if (q < html.size() && html[q] == '=') {
        ++q;
        while (q < html.size() && is_space(html[q])) ++q;
        if (q < html.size() && (html[q] == '"' || html[q] == '\'')) {
          const char quote = html[q];
          const auto end = html.find(quote, q + 1);
          const auto stop = end == npos ? html.size() : end;
          value = html.substr(q + 1, stop - q - 1);
          p = end == npos ? html.size() : end + 1;
        } else {
          std::size_t e = q;
          while (e < html.size() && !is_space(html[e]) && html[e] != '>') ++e;
          value = html.substr(q, e - q);
          p = e;
        }
      }
      const std::string where = " (line " + line_of(name_at) + ")";
      if (attr.size() > 2 && attr.compare(0, 2, "on") == 0) {
        found.push_back("event handler attribute " + attr + " on <" + name + ">" + where);
      } else if (attr == "style") {
        found.push_back("style attribute on <" + name + ">" + where);
      } else if ((attr == "href" || attr == "src" || attr == "action" || attr == "formaction" ||
                  attr == "xlink:href") &&
                 to_lower(trim(value)).rfind("javascript:", 0) == 0) {
        found.push_back("javascript: address in " + attr + " on <" + name + ">" + where);
      }
      if (attr == "src") has_src = true;
    }
    i = p;
    if (name == "script" || name == "style" || name == "textarea" || name == "title") {
      const auto close = find_ci(html, "</" + name, p);
      const auto content = html.substr(p, (close == npos ? html.size() : close) - p);
      if (name == "script" && !has_src && !blank(content)) {
        found.push_back("inline script (line " + line_of(lt) + ")");
      } else if (name == "style") {
        found.push_back("<style> element (line " + line_of(lt) + ")");
      }
      i = close == npos ? html.size() : close;
    }
  }
  return found;
}

Result<std::vector<File>> collect(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return fail(dir.string() + " is not a folder");
  std::vector<File> files;
  fs::recursive_directory_iterator it(dir, ec), end;
  if (ec) return fail("cannot read " + dir.string() + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return fail("cannot read " + dir.string() + ": " + ec.message());
    const auto status = it->symlink_status(ec);
    if (ec) return fail("cannot read " + it->path().string() + ": " + ec.message());
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) {
      return fail(it->path().string() + " is neither a file nor a folder");
    }
    File f;
    f.key = "/" + fs::relative(it->path(), dir).generic_string();
    std::ifstream in(it->path(), std::ios::binary);
    if (!in) return fail("cannot read " + it->path().string() + ": " + std::strerror(errno));
    f.plain.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return fail("cannot read " + it->path().string());
    files.push_back(std::move(f));
  }
  if (ec) return fail("cannot read " + dir.string() + ": " + ec.message());
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
  return files;
}

Status<> compress_all(std::vector<File>& files) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (std::size_t i; (i = next++) < files.size();) {
      auto& f = files[i];
      std::size_t size = BrotliEncoderMaxCompressedSize(f.plain.size());
      if (size == 0) size = f.plain.size() + 1024;
      f.stored.resize(size);
      if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, f.plain.size(),
                                 f.plain.data(), &size, f.stored.data())) {
        failed = true;
        return;
      }
      f.stored.resize(size);
    }
  };
  const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < n; ++t) threads.emplace_back(work);
  for (auto& t : threads) t.join();
  if (failed) return fail("Brotli compression failed");
  return Ok{};
}

std::string sha256_source(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

Result<Index> build_index(const std::vector<std::string>& keys) {
  const std::size_t n = keys.size();
  Index index;
  if (n == 0) return index;
  const std::size_t buckets = std::max<std::size_t>(1, (n + 4) / 5);
  for (std::uint64_t attempt = 1; attempt <= 64; ++attempt) {
    const std::uint64_t seed = asset_data::mix64(attempt);
    std::vector<asset_data::KeyHash> hashes;
    hashes.reserve(n);
    for (const auto& k : keys) hashes.push_back(asset_data::hash_key(k, seed));
    std::vector<std::vector<std::size_t>> members(buckets);
    for (std::size_t i = 0; i < n; ++i) members[hashes[i].bucket % buckets].push_back(i);
    std::vector<std::size_t> order(buckets);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });

    std::vector<std::size_t> slot_to_file(n, SIZE_MAX);
    std::vector<asset_data::Displacement> displacements(buckets);
    bool ok = true;
    std::vector<std::size_t> slots;
    for (std::size_t b : order) {
      if (members[b].empty()) break;
      bool placed = false;
      for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
        for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
          const asset_data::Displacement d{d1, d2};
          slots.clear();
          bool fits = true;
          for (std::size_t i : members[b]) {
            const std::size_t s = asset_data::slot_of(hashes[i], d, n);
            if (slot_to_file[s] != SIZE_MAX || std::find(slots.begin(), slots.end(), s) != slots.end()) {
              fits = false;
              break;
            }
            slots.push_back(s);
          }
          if (!fits) continue;
          for (std::size_t j = 0; j < slots.size(); ++j) slot_to_file[slots[j]] = members[b][j];
          displacements[b] = d;
          placed = true;
        }
      }
      if (!placed) {
        ok = false;
        break;
      }
    }
    if (!ok) continue;
    index.seed = seed;
    index.displacements = std::move(displacements);
    index.slot_to_file = std::move(slot_to_file);
    return index;
  }
  return fail("no perfect hash found for the keys (duplicate keys?)");
}

Status<> generate(const fs::path& dist, const Output& out) {
  if (!is_identifier(out.function)) return fail("not a C++ identifier: " + out.function);
  const std::string blob_path = fs::absolute(out.blob).string();
  if (blob_path.find_first_of("\"\\\n") != std::string::npos) {
    return fail("the blob's path cannot be embedded: " + blob_path);
  }

  auto collected = collect(dist);
  if (!collected) return fail(collected.error());
  auto files = std::move(collected.value());

  std::string refused;
  for (const auto& f : files) {
    const auto& k = f.key;
    if (k.size() < 5 || to_lower(k.substr(k.size() - 5)) != ".html") continue;
    for (const auto& finding : find_inline_code({reinterpret_cast<const char*>(f.plain.data()), f.plain.size()})) {
      refused += "\n  " + (dist / k.substr(1)).string() + ": " + finding;
    }
  }
  if (!refused.empty()) {
    return fail("pages must load all their code from files; found inline code:" + refused);
  }

  if (auto s = compress_all(files); !s) return s;

  std::vector<std::string> keys;
  for (const auto& f : files) keys.push_back(f.key);
  auto index = build_index(keys);
  if (!index) return fail(index.error());

  std::vector<std::uint8_t> blob;
  std::vector<std::uint64_t> offsets;
  for (const auto& f : files) {
    offsets.push_back(blob.size());
    blob.insert(blob.end(), f.stored.begin(), f.stored.end());
  }

  const std::string sym = "nuvrek_asset_blob_" + out.function;
  std::ostringstream src;
  src << "// Generated by asset_gen from the files of " << dist.filename().string() << "/. Do not edit.\n"
      << "#include \"app/assets.hpp\"\n\n"
      << "extern \"C\" __attribute__((visibility(\"hidden\"))) const unsigned char " << sym << "[];\n"
      << "__asm__(\".pushsection .rodata\\n\"\n"
      << "        \".balign 16\\n\"\n"
      << "        \".globl " << sym << "\\n\"\n"
      << "        \".hidden " << sym << "\\n\"\n"
      << "        \".type " << sym << ", @object\\n\"\n"
      << "        \"" << sym << ":\\n\"\n"
      << "        \".incbin \\\"" << blob_path << "\\\"\\n\"\n"
      << "        \".byte 0\\n\"\n"
      << "        \".size " << sym << ", .-" << sym << "\\n\"\n"
      << "        \".popsection\\n\");\n\n"
      << "namespace {\n"
      << "using nuvrek::PageHash;\n"
      << "namespace data = nuvrek::asset_data;\n";

  const std::size_t n = files.size();
  std::string displacements = "std::span<const data::Displacement>{}";
  std::string entries = "std::span<const data::Entry>{}";
  if (n > 0) {
    src << "constexpr data::Displacement DISPLACEMENTS[] = {";
    for (std::size_t i = 0; i < index->displacements.size(); ++i) {
      src << (i % 8 == 0 ? "\n    " : " ") << "{" << index->displacements[i].d1 << "u, " << index->displacements[i].d2
          << "u},";
    }
    src << "\n};\n";
    src << "constexpr data::Entry ENTRIES[] = {\n";
    for (std::size_t s = 0; s < n; ++s) {
      const std::size_t i = index->slot_to_file[s];
      src << "    {std::string_view(" << literal(files[i].key) << ", " << files[i].key.size() << "), " << offsets[i]
          << "u, " << files[i].stored.size() << "u, " << files[i].plain.size() << "u},\n";
    }
    src << "};\n";
    displacements = "DISPLACEMENTS";
    entries = "ENTRIES";
  }

  std::vector<std::string> script_hashes, pages;
  for (const auto& f : files) {
    const auto& k = f.key;
    if (k.size() >= 3 && to_lower(k.substr(k.size() - 3)) == ".js") script_hashes.push_back(sha256_source(f.plain));
    if (k.size() >= 5 && to_lower(k.substr(k.size() - 5)) == ".html") pages.push_back(k);
  }
  std::string scripts = "std::span<const PageHash>{}";
  if (!script_hashes.empty()) {
    src << "constexpr PageHash SCRIPT_HASHES[] = {\n";
    for (const auto& h : script_hashes) src << "    {PageHash::Kind::Script, " << literal(h) << "},\n";
    src << "};\n";
    scripts = "SCRIPT_HASHES";
  }
  std::string page_list = "std::span<const data::Page>{}";
  if (!pages.empty()) {
    // Pages with inline code were refused above, so every page's own list is empty.
    src << "constexpr data::Page PAGES[] = {\n";
    for (const auto& k : pages) src << "    {std::string_view(" << literal(k) << ", " << k.size() << "), {}},\n";
    src << "};\n";
    page_list = "PAGES";
  }
  src << "const data::Table TABLE{" << index->seed << "u, " << displacements << ", " << entries << ", " << sym << ", "
      << scripts << ", " << page_list << "};\n"
      << "}  // namespace\n\n"
      << "namespace nuvrek {\n"
      << "AssetTable " << out.function << "();\n"
      << "AssetTable " << out.function << "() { return AssetTable(TABLE); }\n"
      << "}  // namespace nuvrek\n";

  if (auto s = write_file(out.blob, blob.data(), blob.size()); !s) return s;
  const std::string text = src.str();
  return write_file(out.cpp, text.data(), text.size());
}

}  // namespace nuvrek::asset_gen
