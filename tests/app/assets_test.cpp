// The asset table and the app scheme's serving on a small fixture folder run through the same
// generator as the page, the whole-body decoder, and the generator's refusal of inline code.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/assets.hpp"
#include "generator.hpp"
#include "support/asset_table_check.hpp"
#include "support/ok.hpp"
#include "support/temp_dir.hpp"

namespace nuvrek {
AssetTable fixture_asset_table();
}

namespace {

using namespace asset_check;

const fs::path FIXTURE = fs::path(NUVREK_SOURCE_DIR) / "tests/data/app/app_assets";

Bytes brotli(std::string_view plain) {
  // size goes in as the capacity of out and comes back as the length written, to which the resize
  // below cuts the buffer.
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  Bytes out(size);
  EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data()));
  out.resize(size);
  return out;
}

Bytes as_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(FixtureAssets, HoldExactlyTheFixture) { expect_table_matches(nuvrek::fixture_asset_table(), FIXTURE); }

TEST(FixtureAssets, EmptyFileIsPresentAndEmpty) {
  auto got = nuvrek::fixture_asset_table().get("/assets/empty-00000000.txt");
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->empty());
  // A default table has no files: a lookup gives nothing, unlike the empty file above, which is
  // present with no bytes.
  EXPECT_FALSE(AssetTable().get("/index.html"));
  EXPECT_TRUE(AssetTable().iter().empty());
}

TEST(DecodeStoredBody, WholeStreamOrNothing) {
  const std::string text = "a body long enough to be worth compressing, compressing, compressing";
  const Bytes good = brotli(text);
  // One byte short, or one byte too many, is already a refusal: a stored body has to be one
  // complete stream with nothing after it.
  Bytes truncated(good.begin(), good.end() - 1);
  Bytes trailing = good;
  trailing.push_back(0x00);
  // An empty file is not an empty stored body: brotli("") still yields a short stream, which
  // decodes to no bytes, whereas zero stored bytes are no stream at all.
  struct Case {
    const char* name;
    Bytes stored;
    std::optional<Bytes> plain;
  } cases[] = {
      {"empty stored body", {}, std::nullopt},
      {"truncated stream", truncated, std::nullopt},
      {"half a stream", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)), std::nullopt},
      {"trailing garbage", trailing, std::nullopt},
      {"not brotli", as_bytes("\xff\xff\xff\xff plain text"), std::nullopt},
      {"empty file", brotli(""), Bytes{}},
      {"whole stream", good, as_bytes(text)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nuvrek::decode_stored_body(c.stored), c.plain) << c.name;
  }
}

constexpr std::string_view POLICY =
    "default-src 'self'; img-src 'self' data: https:; style-src 'self' 'unsafe-inline' "
    "https://fonts.googleapis.com; font-src https://fonts.gstatic.com; connect-src 'self' ipc: "
    "http://ipc.invalid";

// A path is percent-decoded and may match a file as it is, with ".html" or with "/index.html", so
// "/docs/" reaches /docs/index.html. What matches nothing gets the start page with status 200, as
// "/library" does. Dot segments are not resolved, case counts, and "%3F" becomes part of the name
// instead of starting a query: "/docs/../about.html", "/assets/app-AbCd1234.jS" and
// "/about.html%3Fx" end at the start page.
TEST(ServeAppRequest, PathRulesAndFallbacks) {
  const AssetTable table = nuvrek::fixture_asset_table();
  const auto files = files_below(FIXTURE);
  struct Case {
    std::string_view path;
    std::string_view served;  // key whose bytes come back
    std::string_view type;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index.html/", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/about.html", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/assets/", "/index.html", "text/html"},
      {"/library", "/index.html", "text/html"},
      {"/assets/app-AbCd1234.js", "/assets/app-AbCd1234.js", "text/javascript"},
      {"/assets/app-AbCd1234.jS", "/index.html", "text/html"},
      {"/assets/app-AbCd1235.js", "/index.html", "text/html"},
      {"/assets/%61pp-AbCd1234.js", "/assets/app-AbCd1234.js", "text/javascript"},
      {"/assets/a%20b-12345678.txt", "/assets/a b-12345678.txt", "text/plain"},
      {"/assets/a b-12345678.txt", "/assets/a b-12345678.txt", "text/plain"},
      {"/assets/style-Q1w2E3r4.css", "/assets/style-Q1w2E3r4.css", "text/css"},
      {"/assets/bytes-AAAAAAAA.webp", "/assets/bytes-AAAAAAAA.webp", "image/webp"},
      {"/assets/empty-00000000.txt", "/assets/empty-00000000.txt", "text/plain"},
      {"/docs/../about.html", "/index.html", "text/html"},
      {"/./about.html", "/index.html", "text/html"},
      {"/%2e%2e/about.html", "/index.html", "text/html"},
      {"/about.html%3Fx", "/index.html", "text/html"},
      {"/about%", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("path \"") + std::string(c.path) + "\"");
    const auto r = nuvrek::serve_app_request(table, POLICY, c.path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, c.type);
    // Compared inside EXPECT_TRUE, so a mismatch does not print the bodies.
    EXPECT_TRUE(r.body == files.at(std::string(c.served)));
    const bool page = c.served.ends_with(".html");
    // Pages carry the policy header; scripts, styles and the other files carry no header at all.
    // The ASSERT guards headers[0] below.
    ASSERT_EQ(r.headers.size(), page ? 1u : 0u);
    if (page) {
      EXPECT_EQ(r.headers[0].first, "Content-Security-Policy");
    }
  }
  // An empty table has no start page to fall back on, which leaves 404.
  EXPECT_EQ(nuvrek::serve_app_request(AssetTable(), POLICY, "/").status, 404);
}

TEST(ServeAppRequest, PagePolicyIsConfiguredPolicyWithScriptHashes) {
  const auto files = files_below(FIXTURE);
  // The two hashes are in the order of the keys, app before chunk, and are the same for the three
  // pages below. style-src stays as configured, since it already has 'self'.
  const std::string expected = std::string(POLICY) + "; script-src 'self' 'sha256-" +
                               sha256_base64(files.at("/assets/app-AbCd1234.js")) + "' 'sha256-" +
                               sha256_base64(files.at("/assets/chunk-Zz_9-yXw.js")) + "'";
  for (const char* path : {"/", "/about", "/docs/"}) {
    const auto r = nuvrek::serve_app_request(nuvrek::fixture_asset_table(), POLICY, path);
    ASSERT_EQ(r.headers.size(), 1u) << path;
    EXPECT_EQ(r.headers[0].second, expected) << path;
  }
}

// A missing script-src or style-src is added at the end with 'self' and its hashes; an existing
// one gets what it lacks, after its own sources. Names and keywords compare without case, so
// 'SELF' is not followed by a second 'self'. Empty directives and extra spaces go: " SCRIPT-SRC
// 'SELF' ;; " becomes "SCRIPT-SRC 'SELF'; ".
TEST(PagePolicy, AddsSelfAndHashesToScriptAndStyle) {
  const PageHash s1{PageHash::Kind::Script, "'sha256-s1'"};
  const PageHash s2{PageHash::Kind::Script, "'sha256-s2'"};
  const PageHash st{PageHash::Kind::Style, "'sha256-st'"};
  struct Case {
    std::string_view policy;
    std::vector<PageHash> hashes;
    std::string_view expected;
  } cases[] = {
      {"default-src 'self'",
       {s1, s2},
       "default-src 'self'; script-src 'self' 'sha256-s1' 'sha256-s2'; style-src 'self'"},
      {"script-src https://cdn.example; style-src 'self' 'unsafe-inline'",
       {s1, st},
       "script-src https://cdn.example 'self' 'sha256-s1'; style-src 'self' 'unsafe-inline' 'sha256-st'"},
      {" SCRIPT-SRC 'SELF' ;; style-src  'self'  ", {}, "SCRIPT-SRC 'SELF'; style-src 'self'"},
      {"", {}, "script-src 'self'; style-src 'self'"},
  };
  for (const auto& c : cases) EXPECT_EQ(nuvrek::page_policy(c.policy, c.hashes), c.expected) << c.policy;
}

// The extension is what follows the last dot of the last path part, in upper or lower case:
// "/a.MJS" is a script, but "/dir.js/file" has no extension and falls to application/octet-stream.
TEST(ContentType, ByExtension) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-x.js", "text/javascript"},
      {"/a.MJS", "text/javascript"},
      {"/assets/index-x.css", "text/css"},
      {"/a.webp", "image/webp"},
      {"/a.png", "image/png"},
      {"/a.jpg", "image/jpeg"},
      {"/a.JPEG", "image/jpeg"},
      {"/a.svg", "image/svg+xml"},
      {"/a.woff2", "font/woff2"},
      {"/a.json", "application/json"},
      {"/noext", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(nuvrek::content_type_for(key), type) << key;
}

// Findings are counted one by one: the last case has a style attribute, an onclick and a style
// element, so 3. A script holding nothing but white space is no finding, yet an empty style
// element is. Text inside a comment or a title is not markup and is skipped, and " JavaScript:" is
// found despite its space and capitals.
TEST(AssetGen, FindsInlineCode) {
  struct Case {
    std::string_view html;
    std::size_t findings;
  } cases[] = {
      {R"x(<script type="module" crossorigin src="/assets/a.js"></script><link rel="stylesheet" href="/a.css">)x", 0},
      {"<!-- <script>alert(1)</script> <div style=x> -->\n<p>on style script</p>", 0},
      {"<title><script>not a script</script></title>", 0},
      {"<script src=/a.js>\n</script>", 0},
      {"<script>\n</script>", 0},
      {"<body>\n<script>alert(1)</script>", 1},
      {"<SCRIPT type=module>import('/a.js')</SCRIPT>", 1},
      {R"x(<script type="importmap">{"imports":{}}</script>)x", 1},
      {"<style>body{}</style>", 1},
      {R"x(<div style="color:red"></div>)x", 1},
      {R"x(<img src=x.png onerror="alert(1)">)x", 1},
      {"<body onload=go()>", 1},
      {R"x(<a href=" JavaScript:alert(1)">x</a>)x", 1},
      {R"x(<div style='a' onclick='b'></div><style></style>)x", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nuvrek::asset_gen::find_inline_code(c.html).size(), c.findings) << c.html;
  }
}

TEST(AssetGen, RefusesAPageWithInlineCodeAndWritesNothing) {
  const nuvrek::testing::TempDir tmp;
  const fs::path& dir = tmp.path();
  fs::create_directories(dir / "dist/assets");
  // The script stands on the third line, which is the line the error has to name.
  std::ofstream(dir / "dist/index.html") << "<!doctype html>\n<div id=root></div>\n<script>boot()</script>\n";
  std::ofstream(dir / "dist/assets/a.js") << "export {}\n";
  const auto status = nuvrek::asset_gen::generate(dir / "dist", {dir / "t.cpp", dir / "t.bin", "t"});
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().find("index.html: inline script (line 3)"), std::string::npos) << status.error();
  // Neither output exists although a.js has no inline code: one bad page stops the whole run.
  EXPECT_FALSE(fs::exists(dir / "t.cpp"));
  EXPECT_FALSE(fs::exists(dir / "t.bin"));
}

TEST(AssetGen, IndexFindsEveryKeyOfManySets) {
  // Key sets of several sizes, each placed without collision.
  for (std::size_t n : {1u, 2u, 7u, 64u, 500u}) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) keys.push_back("/assets/file-" + std::to_string(i) + ".webp");
    const auto index = nuvrek::asset_gen::build_index(keys);
    ASSERT_OK(index) << n;
    std::set<std::size_t> seen;
    for (std::size_t i = 0; i < n; ++i) {
      // The lookup in steps: the seeded hash picks a bucket, the bucket's displacement picks the
      // slot, and slot_to_file leads back to the key's position in the list.
      const auto h = nuvrek::asset_data::hash_key(keys[i], index->seed);
      const auto d = index->displacements[h.bucket % index->displacements.size()];
      const auto slot = nuvrek::asset_data::slot_of(h, d, n);
      EXPECT_EQ(index->slot_to_file[slot], i);
      seen.insert(slot);
    }
    // n different slots for n keys: 7 keys must give 7 slots, so no two keys share one.
    EXPECT_EQ(seen.size(), n);
  }
  // Equal keys hash alike under any seed, so no index can keep them apart; they are refused.
  EXPECT_FALSE(nuvrek::asset_gen::build_index({"/a", "/a"}).ok());
}

}  // namespace
