#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "config/settings.hpp"
#include "support/env_table.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using nuvrek::Environment;
using nuvrek::GameSettings;
using nuvrek::LauncherConfig;

namespace {

// Copies as std::string, so that the cases can join them to literals with +.
const std::string ISSUER(nuvrek::hosts::ISSUER);
const std::string LIVE_PAY(nuvrek::hosts::PAY_LIVE);
const std::string TEST_PAY(nuvrek::hosts::PAY_TEST);
const std::string CDN(nuvrek::hosts::DEFAULT_GAMES_CDN);
const std::string LIVE_SERVER(nuvrek::hosts::QUENTHARA_LIVE_SERVER);
const std::string TEST_SERVER(nuvrek::hosts::QUENTHARA_TEST_SERVER);

using nuvrek::testing::read_bytes;
using nuvrek::testing::TempDir;

void put(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// Turns every outcome into one string, so that a table of cases can hold either the written record
// or an error text in the same column. Errors are told apart by their prefix.
std::string shown(const nuvrek::Result<LauncherConfig>& c) {
  if (!c) return "error: " + c.error();
  auto text = nuvrek::settings_text(*c);
  return text ? *text : "unwritable: " + text.error();
}

// The smallest valid object, with room for more members before the closing brace. The fixed part
// is 43 characters long, so inserted text starts at column 44. This is how the expected columns
// come about: in ,"games_cdn":1e400 the number takes columns 57 to 61, and the error names column
// 61.
std::string object3(std::string_view games = "") {
  return R"({"issuer":"i","client_id":"c","pay_url":"p")" + std::string(games) + "}";
}
// The writer's layout for the issuer, client and pay address of object3: two spaces per level and
// no newline at the end. The games text goes in as it is, so it must already carry the indentation
// of its level.
std::string pretty(std::string_view games_cdn, std::string_view games) {
  return "{\n  \"issuer\": \"i\",\n  \"client_id\": \"c\",\n  \"pay_url\": \"p\",\n  \"games_cdn\": \"" +
         std::string(games_cdn) + "\",\n  \"games\": " + std::string(games) + "\n}";
}
// The folder and the server are raw JSON, not plain text: a caller passes "\"d\"" for a string and
// "null" for a value that is not set.
std::string one_game(std::string_view id, std::string_view dir, std::string_view server) {
  return "{\n    \"" + std::string(id) + "\": {\n      \"install_dir\": " + std::string(dir) +
         ",\n      \"server_url\": " + std::string(server) + "\n    }\n  }";
}

TEST(ParseSettings, ReadsBothFormsAndRefusesBadInput) {
  struct Case {
    std::string content, want;
  };
  const Case cases[] = {
      {object3(), pretty(CDN, "{}")},
      {R"(["i","c","p"])", pretty(CDN, "{}")},
      {R"(["i","c","p","cdn"])", pretty("cdn", "{}")},
      {R"(["i","c","p","cdn",{"quenthara":["d"]}])", pretty("cdn", one_game("quenthara", "\"d\"", "null"))},
      {R"({"games":{"x":{"server_url":null,"install_dir":"a"},"x":{"server_url":"s"}},"games_cdn":"g","pay_url":"p","client_id":"c","issuer":"i"})",
       pretty("g", one_game("x", "null", "\"s\""))},
      {object3(R"(,"extra":{"issuer":[1,{"a":null}]},"Issuer":"I")"), pretty(CDN, "{}")},
      // 127 levels of nesting (the top-level object is the first) are read; 128 fail
      {object3(R"(,"x":)" + std::string(126, '[') + std::string(126, ']')), pretty(CDN, "{}")},
      {object3(R"(,"games":{"q":{"install_dir":null,"more":[[]]}})"), pretty(CDN, one_game("q", "null", "null"))},
      // a skipped member is read for its syntax only: numbers beyond a double's range included
      {R"({"unknown":1e400,"issuer":"i","client_id":"c","pay_url":"p"})", pretty(CDN, "{}")},
      {object3(R"(,"x":[-1e999,{"y":)" + std::string(400, '9') + R"(}],"games":{"q":{"z":2.5E+309}})"),
       pretty(CDN, one_game("q", "null", "null"))},
      {object3(R"(,"games_cdn":1e400)"), "error: number out of range at line 1 column 61"},
      {object3(R"(,"x":1e)"), "error: invalid number; expected '+', '-', or digit after exponent at line 1 column 51"},
      // wrong types, with what was expected
      {"5", "error: invalid type: integer `5`, expected struct LauncherConfig at line 1 column 1"},
      {R"({"issuer":null,"client_id":"c","pay_url":"p"})",
       "error: invalid type: null, expected a string at line 1 column 14"},
      {R"({"issuer":"i","client_id":"c","pay_url":"p","games_cdn":true})",
       "error: invalid type: boolean `true`, expected a string at line 1 column 60"},
      {object3(R"(,"games":[])"), "error: invalid type: sequence, expected a map at line 1 column 53"},
      {object3(R"(,"games":{"q":"d"})"),
       "error: invalid type: string \"d\", expected struct GameSettings at line 1 column 60"},
      {object3(R"(,"games":{"q":{"install_dir":5}})"),
       "error: invalid type: integer `5`, expected path string at line 1 column 73"},
      {object3(R"(,"games":{"q":{"server_url":{}}})"),
       "error: invalid type: map, expected a string at line 1 column 72"},
      // missing and repeated keys
      {R"({"Issuer":"i","client_id":"c","pay_url":"p"})", "error: missing field `issuer` at line 1 column 44"},
      {R"({"issuer":"i"})", "error: missing field `client_id` at line 1 column 14"},
      {R"({"issuer":"i","issuer":"i","client_id":"c","pay_url":"p"})",
       "error: duplicate field `issuer` at line 1 column 22"},
      {object3(R"(,"games":{"q":{"server_url":"a","server_url":"a"}})"),
       "error: duplicate field `server_url` at line 1 column 87"},
      // array forms of the wrong length
      {"[]", "error: invalid length 0, expected struct LauncherConfig with 5 elements at line 1 column 2"},
      {R"(["i","c"])", "error: invalid length 2, expected struct LauncherConfig with 5 elements at line 1 column 9"},
      {R"(["i","c","p","g",{},6])", "error: trailing characters at line 1 column 21"},
      {object3(R"(,"games":{"q":[]})"),
       "error: invalid length 0, expected struct GameSettings with 2 elements at line 1 column 59"},
      {object3(R"(,"games":{"q":["d",null,1]})"), "error: trailing characters at line 1 column 68"},
      // syntax
      {"", "error: unexpected end of input; expected '[', '{', or a literal at line 1 column 0"},
      {"\xEF\xBB\xBF" + object3(), "error: unexpected byte-order mark at line 1 column 1"},
      {object3() + "\n\t \r\n", pretty(CDN, "{}")},
      {object3() + "\n}", "error: trailing characters at line 2 column 1"},
      {R"({"issuer":"i","client_id":"c","pay_url":"p",})", "error: trailing comma at line 1 column 45"},
      {object3(R"(,"x":)" + std::string(127, '[') + std::string(127, ']')),
       "error: recursion limit exceeded at line 1 column 175"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(nuvrek::parse_settings(c.content)), c.want) << c.content;
}

TEST(SettingsFile, WrittenBytesAreExact) {
  LauncherConfig c{"https://id.example/realms/x", "client", "https://pay.example", "https://cdn.example/", {}};
  EXPECT_EQ(*nuvrek::settings_text(c),
            "{\n  \"issuer\": \"https://id.example/realms/x\",\n  \"client_id\": \"client\",\n"
            "  \"pay_url\": \"https://pay.example\",\n  \"games_cdn\": \"https://cdn.example/\",\n  \"games\": {}\n}");
  c.games["quenthara"] = GameSettings{fs::path("C:\\Games\\Quenthara"), std::nullopt};
  c.games["zz\"\x01"] = GameSettings{std::nullopt, "wss://ünï.example"};
  EXPECT_EQ(
      *nuvrek::settings_text(c),
      "{\n  \"issuer\": \"https://id.example/realms/x\",\n  \"client_id\": \"client\",\n"
      "  \"pay_url\": \"https://pay.example\",\n  \"games_cdn\": \"https://cdn.example/\",\n  \"games\": {\n"
      "    \"quenthara\": {\n      \"install_dir\": \"C:\\\\Games\\\\Quenthara\",\n      \"server_url\": null\n    },\n"
      "    \"zz\\\"\\u0001\": {\n      \"install_dir\": null,\n      \"server_url\": \"wss://ünï.example\"\n    }\n"
      "  }\n}");
}

TEST(SettingsFile, SaveAndLoadRoundTrip) {
  TempDir dir;
  const fs::path path = dir.path() / "a" / "b" / "launcher.json";  // folders created as needed
  LauncherConfig c = nuvrek::default_settings(Environment::Live);
  c.games["quenthara"] = GameSettings{fs::path("D:\\Spiele\\Quenthara — Ærø"), "wss://x.example/\\path"};
  c.games["not-in-catalogue"] = GameSettings{std::nullopt, std::nullopt};
  ASSERT_TRUE(nuvrek::save_settings(path, c));
  EXPECT_FALSE(fs::exists(dir.path() / "a" / "b" / "launcher.json.tmp"));
  std::ostringstream diagnostics;
  auto loaded = nuvrek::read_settings(Environment::Live, path, nuvrek::testing::env_table({}), diagnostics);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, c);
  EXPECT_EQ(diagnostics.str(), "");
  EXPECT_EQ(read_bytes(path), *nuvrek::settings_text(c));
}

TEST(SettingsFile, SaveFailuresKeepTheOldFile) {
  const LauncherConfig c = nuvrek::default_settings(Environment::Live);
  const std::string saved = *nuvrek::settings_text(c);
  struct Case {
    std::string name;
    std::string path;                              // relative to the test folder
    std::function<void(const fs::path&)> arrange;  // given the test folder
    std::string want_error;                        // empty: success
    std::string want_file;                         // content of `path` afterwards; "<dir>" for a folder
    std::string leftover;                          // a temporary file expected afterwards, with the new text
  };
  const Case cases[] = {
      {"stale temporary file is replaced", "launcher.json",
       [](const fs::path& d) { put(d / "launcher.json.tmp", std::string(5000, 'x')); }, "", saved, ""},
      {"temporary path is a folder: old file intact", "launcher.json",
       [](const fs::path& d) {
         put(d / "launcher.json", "old");
         fs::create_directory(d / "launcher.json.tmp");
       },
       "Is a directory (os error 21)", "old", ""},
      {"rename onto a folder fails, temporary file stays", "settings",
       [](const fs::path& d) { fs::create_directories(d / "settings" / "inside"); }, "Is a directory (os error 21)",
       "<dir>", "settings.json.tmp"},
      {"parent is a file", "file/launcher.json", [](const fs::path& d) { put(d / "file", "old"); },
       "Not a directory (os error 20)", "", ""},
      {"no file name", "dir/", [](const fs::path&) {}, "the settings path names no file", "", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    k.arrange(dir.path());
    const fs::path path = dir.path() / k.path;
    auto st = nuvrek::save_settings(path, c);
    EXPECT_EQ(st ? std::string() : st.error(), k.want_error);
    if (k.want_file == "<dir>") {
      EXPECT_TRUE(fs::is_directory(path / "inside"));
    } else if (!k.want_file.empty()) {
      EXPECT_EQ(read_bytes(path), k.want_file);
    }
    if (!k.leftover.empty()) {
      EXPECT_EQ(read_bytes(dir.path() / k.leftover), saved);
    }
    if (k.name == "no file name") {
      EXPECT_FALSE(fs::exists(dir.path() / "dir"));
    }
  }

  TempDir dir;
  LauncherConfig bad = c;
  bad.games["quenthara"].install_dir = fs::path(std::string("/games/\xFF"));
  auto st = nuvrek::save_settings(dir.path() / "launcher.json", bad);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "path contains invalid UTF-8 characters");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(LoadSettings, OverridesAndCorrections) {
  LauncherConfig defaults = nuvrek::default_settings(Environment::Live);
  const auto with = [&](auto change) {
    LauncherConfig c = defaults;
    change(c);
    return shown(c);
  };
  const std::string file_with_test_server =
      R"({"issuer":"i","client_id":"c","pay_url":"p","games":{"quenthara":{"install_dir":"/g","server_url":")" +
      TEST_SERVER + R"(/"},"other":{"server_url":")" + TEST_SERVER + R"("}}})";
  struct Case {
    std::string name;
    std::optional<std::string> file;  // nothing: no settings file
    std::map<std::string, std::string> env;
    std::string want;   // the record as written, or "error: ..."
    std::string lines;  // diagnostics
  };
  const Case cases[] = {
      {"defaults", {}, {}, shown(defaults), ""},
      {"folder override creates the entry",
       {},
       {{"NUVREK_GAME_QUENTHARA_DIR", "/games/q"}},
       with([](LauncherConfig& c) { c.games["quenthara"].install_dir = "/games/q"; }),
       ""},
      {"every override, empty text included",
       {},
       {{"NUVREK_ISSUER", "https://id"},
        {"NUVREK_CLIENT_ID", ""},
        {"NUVREK_PAY_URL", ""},
        {"NUVREK_GAMES_CDN", "https://cdn"},
        {"NUVREK_GAME_QUENTHARA_SERVER_URL", LIVE_SERVER},
        {"NUVREK_GAME_quenthara_DIR", "/ignored"},
        {"NUVREK_GAME_OTHER_DIR", "/ignored"}},
       with([](LauncherConfig& c) {
         c.issuer = "https://id";
         c.client_id = "";
         c.pay_url = "";
         c.games_cdn = "https://cdn";
         c.games["quenthara"].server_url = LIVE_SERVER;
       }),
       ""},
      {"test pay service corrected",
       {},
       {{"NUVREK_PAY_URL", nuvrek::upper_id(TEST_PAY) + "//"}},
       shown(defaults),
       "[config] pay_url named the Test pay service; using " + LIVE_PAY + "\n"},
      {"test server cleared, entry kept; pay line first",
       file_with_test_server,
       {{"NUVREK_PAY_URL", TEST_PAY}},
       R"({"issuer":"i","client_id":"c","pay_url":")" + LIVE_PAY + R"(","games":{"other":{"server_url":")" +
           TEST_SERVER + R"("},"quenthara":{"install_dir":"/g"}}})",
       "[config] pay_url named the Test pay service; using " + LIVE_PAY +
           "\n[config] quenthara server_url named the Test server; using the default\n"},
      {"test server from the environment",
       {},
       {{"NUVREK_GAME_QUENTHARA_SERVER_URL", TEST_SERVER}},
       with([](LauncherConfig& c) { c.games["quenthara"]; }),
       "[config] quenthara server_url named the Test server; using the default\n"},
      {"invalid UTF-8 is not set",
       {},
       {{"NUVREK_ISSUER", "\xFF"}, {"NUVREK_GAME_QUENTHARA_DIR", "/q\xC0"}},
       shown(defaults),
       ""},
      {"missing key fails before overrides",
       R"({"issuer":"i","client_id":"c"})",
       {{"NUVREK_PAY_URL", LIVE_PAY}},
       "error: {path} is not valid launcher settings: missing field `pay_url` at line 1 column 30",
       ""},
      {"empty file is invalid",
       "",
       {},
       "error: {path} is not valid launcher settings: unexpected end of input; expected '[', '{', or a literal at line "
       "1 column 0",
       ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    const fs::path path = dir.path() / "launcher.json";
    if (k.file) put(path, *k.file);
    std::ostringstream diagnostics;
    std::string got =
        shown(nuvrek::read_settings(Environment::Live, path, nuvrek::testing::env_table(k.env), diagnostics));
    std::string want = k.want;
    if (auto at = want.find("{path}"); at != std::string::npos) want.replace(at, 6, path.string());
    if (want.front() == '{') {
      // the expected record, written the way the writer writes it
      auto w = nuvrek::parse_settings(want);
      ASSERT_TRUE(w) << w.error();
      want = shown(*w);
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(diagnostics.str(), k.lines);
    if (!k.file) {
      EXPECT_FALSE(fs::exists(path)) << "loading created the settings file";
    }
  }

  TempDir dir;
  auto folder = nuvrek::read_settings(Environment::Live, dir.path(), nuvrek::testing::env_table({}));
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "cannot read " + dir.path().string() + ": Is a directory (os error 21)");
}

// Trailing slashes are dropped, however many, and ASCII letters compare without case. Nothing else
// is normalised: the default port 443, an escape such as %41 for A, a leading space and the case
// of ä all make two addresses different.
TEST(SameUrl, IgnoresTrailingSlashesAndAsciiCase) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"https://pay.example.com", "HTTPS://Pay.Example.com///", true},
      {"/", "", true},
      {"https://a.example", "https://a.example:443", false},
      {"https://ä.example", "https://Ä.example", false},
      {" https://a.example", "https://a.example", false},
      {"https://a.example/%41", "https://a.example/A", false},
  };
  for (const auto& c : cases) EXPECT_EQ(nuvrek::same_url(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(GameCatalogue, FindsByExactId) {
  // A second game in the catalogue has to be added here, and it brings its own environment
  // variables with it, as loading looks them up by game id.
  ASSERT_EQ(nuvrek::GAME_CATALOG.size(), 1u);
  const auto* q = nuvrek::find_game("quenthara");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->name, "Quenthara");
  EXPECT_EQ(nuvrek::host_exe(*q), nuvrek::hosts::QUENTHARA_EXE);
  EXPECT_EQ(q->server_url(Environment::Live), LIVE_SERVER);
  EXPECT_EQ(q->server_url(Environment::Test), TEST_SERVER);
  // Near misses in case or spacing, and the empty id, give a null pointer, so callers have to test
  // the result before using it.
  for (const char* id : {"Quenthara", " quenthara", "quenthara ", ""}) EXPECT_EQ(nuvrek::find_game(id), nullptr) << id;
  // Only ASCII letters change; the digit, hyphen, underscore and é stay. This form of the id is
  // the middle of the override names, as in NUVREK_GAME_QUENTHARA_DIR.
  EXPECT_EQ(nuvrek::upper_id("quenthara-2x_é"), "QUENTHARA-2X_é");
}

TEST(GameSettingsLookup, CopiesOrGivesEmpty) {
  LauncherConfig c;
  c.games["quenthara"] = GameSettings{fs::path("/g"), "wss://s"};
  EXPECT_EQ(nuvrek::game_settings(c, "quenthara"), c.games["quenthara"]);
  // An id without an entry gives a record with nothing set rather than a failure, and the match is
  // case-sensitive.
  EXPECT_EQ(nuvrek::game_settings(c, "Quenthara"), GameSettings{});
}

}  // namespace
