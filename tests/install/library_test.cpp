// The library list and the install folder against real folders and a real settings file.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "common/guarded.hpp"
#include "config/hosts.hpp"
#include "config/settings.hpp"
#include "install/library.hpp"
#include "install/state.hpp"
#include "support/env_table.hpp"
#include "support/files.hpp"
#include "support/ok.hpp"
#include "support/temp_dir.hpp"
#include "support/user_folders.hpp"

namespace nuvrek {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::read_bytes;

// Creates the parent folders first, so a test can name a file at any depth under the temp folder.
// Binary mode keeps the text byte for byte. The stream is a temporary that closes at the end of
// the statement, so the text is in the file before the caller's next line looks at it.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Gives each test its own temp folder, with settings in memory and the path they are saved to. The
// helpers call the real functions on these members. The set of running game ids takes the place of
// real processes.
class Library : public ::testing::Test {
 protected:
  // No test has written the settings file at this point, and the environment table is empty, so
  // every test starts from what `read_settings` yields without either. A failed ASSERT here makes
  // gtest skip the test body.
  void SetUp() override {
    auto loaded = read_settings(Environment::Live, settings_path_, testing::env_table({}));
    ASSERT_OK(loaded);
    *settings_.lock() = std::move(loaded).value();
  }
  // The page's `library` reply, and the catalogue game's entry in it.
  ordered_json list() {
    return library(settings_, [this](const std::string& game) { return running_.contains(game); });
  }
  // Builds the whole list anew on each call, so the entry shows the settings, the files and
  // `running_` as they are at that moment. It is returned as a copy, because the list it comes
  // from is a temporary.
  ordered_json entry() { return list()[0]; }
  // Changes the settings in memory and writes no file, unlike `set_dir`. Indexing `games` creates
  // the game's entry when it is missing. A `nullopt` leaves the entry there without a folder.
  void store(std::optional<fs::path> dir) { settings_.lock()->games["quenthara"].install_dir = std::move(dir); }
  // The answer's value tells whether the game's executable is in the folder. A folder without it
  // gives false, which is a success and not an error.
  Result<bool> set_dir(std::string_view game, std::string_view dir) {
    return set_install_dir(settings_, settings_path_, game, dir,
                           [this](const std::string& id) { return running_.contains(id); });
  }

  // Must stay the first member: the two paths below are initialised from it, and members are
  // initialised in the order of their declaration.
  testing::TempDir tmp_;
  fs::path settings_path_ = tmp_.path() / "config" / "launcher.json";
  // A path and no more. The tests create the folder themselves when they need it on disk.
  fs::path folder_ = tmp_.path() / "games" / "Quenthara";
  Guarded<LauncherConfig> settings_;
  std::set<std::string> running_;
};

TEST_F(Library, EntryFollowsTheStoredFolderAndItsInstallStateFile) {
  struct Case {
    std::string name;
    // `stored` puts the folder into the settings; `exe` puts the executable into the folder on
    // disk.
    bool stored, exe;
    std::optional<std::string> state;  // the install-state file's text
    // Further entries of the folder: "a/b" a file, "a/" a folder, "a@" a link to a folder outside.
    std::vector<std::string> more;
    std::string expected;  // installed, unfinished, install_dir (…: the folder), version and build
  };
  const std::string complete = R"({"build":7,"version":"1.0"})";
  // Expected rule: a game is installed when its executable is in the stored folder. It is
  // unfinished when, besides that, there is no install-state file and the folder holds either
  // nothing else but empty folders or a .partial file at some depth. An install-state file ends
  // the question even if its text is unreadable. Version and build are judged apart, so a bad
  // build gives null and the version stays. A build must be a plain integer from 0 to
  // 18446744073709551615; 3.0, 3e0 and one above the limit give null.
  const Case cases[] = {
      {"no folder, game complete in the default folder", false, true, complete, {}, R"(false false null null null)"},
      {"folder without the executable, with a state file", true, false, complete, {}, R"(false false … "1.0" 7)"},
      {"folder without the executable, with a .partial file",
       true,
       false,
       std::nullopt,
       {"data/a.pak.partial"},
       R"(false false … null null)"},
      {"the executable alone, no state file", true, true, std::nullopt, {}, R"(true true … null null)"},
      {"the executable and empty folders, no state file",
       true,
       true,
       std::nullopt,
       {"data/", "data/maps/"},
       R"(true true … null null)"},
      {"a .partial file deep in the folder, no state file",
       true,
       true,
       std::nullopt,
       {"data/a.pak", "data/maps/b.pak.partial", "readme.txt"},
       R"(true true … null null)"},
      {"the executable's own .partial file, no state file",
       true,
       true,
       std::nullopt,
       {"Quenthara.x86_64.partial"},
       R"(true true … null null)"},
      {"a copy of the game's files, no state file",
       true,
       true,
       std::nullopt,
       {"data/a.pak"},
       R"(true false … null null)"},
      {"a link beside the executable, no state file", true, true, std::nullopt, {"data@"}, R"(true false … null null)"},
      {"a .partial file with a state file", true, true, complete, {"data/a.pak.partial"}, R"(true false … "1.0" 7)"},
      {"the executable alone with a state file", true, true, complete, {}, R"(true false … "1.0" 7)"},
      {"the executable alone, a state file with a version only",
       true,
       true,
       R"({"build":null,"version":"1.3"})",
       {},
       R"(true false … "1.3" null)"},
      {"complete",
       true,
       true,
       R"({"build":18446744073709551615,"game":"quenthara","version":"1.4.2"})",
       {},
       R"(true false … "1.4.2" 18446744073709551615)"},
      {"build null", true, true, R"({"build":null,"version":"1.0"})", {}, R"(true false … "1.0" null)"},
      {"build negative", true, true, R"({"build":-1,"version":"1.0"})", {}, R"(true false … "1.0" null)"},
      {"build with a fraction", true, true, R"({"build":3.0,"version":"1.0"})", {}, R"(true false … "1.0" null)"},
      {"build with an exponent", true, true, R"({"build":3e0,"version":"1.0"})", {}, R"(true false … "1.0" null)"},
      {"build a text", true, true, R"({"build":"7","version":"1.0"})", {}, R"(true false … "1.0" null)"},
      {"build too large",
       true,
       true,
       R"({"build":18446744073709551616,"version":"1.0"})",
       {},
       R"(true false … "1.0" null)"},
      {"version a number", true, true, R"({"build":7,"version":5})", {}, R"(true false … null 7)"},
      {"an array", true, true, R"([7,"1.0"])", {"data/a.pak"}, R"(true false … null null)"},
      {"not JSON", true, true, R"({"build":7,)", {"data/a.pak"}, R"(true false … null null)"},
      // An install-state file that names nothing is a file beside the executable all the same.
      {"not JSON, the executable alone", true, true, R"({"build":7,)", {}, R"(true false … null null)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, an install-state file or link from the previous row would decide the next one.
    // `remove_all` deletes a link itself and does not follow it, so the temp folder that the
    // "data@" link points to survives.
    fs::remove_all(tmp_.path() / "games");
    fs::create_directories(folder_);
    // Gets the same executable and state file as `folder_`. In the first row both folders hold
    // them and none is stored, and the entry must still name no folder.
    const auto default_folder = tmp_.path() / "data" / "NUVREK" / "Games" / "Quenthara";
    for (const auto& f : {folder_, default_folder}) {
      if (c.exe) write(f / hosts::QUENTHARA_EXE, "game");
      if (c.state) write(f / INSTALL_STATE_FILE, *c.state);
    }
    // The last character picks the kind: "data/maps/" makes folders, and "data@" becomes a link
    // called "data" once the mark is cut off. The link points to the temp folder, which contains
    // this very folder, so following it would lead round in a circle.
    for (const std::string& more : c.more) {
      if (more.ends_with('/')) fs::create_directories(folder_ / more);
      else if (more.ends_with('@'))
        fs::create_directory_symlink(tmp_.path(), folder_ / more.substr(0, more.size() - 1));
      else write(folder_ / more, "data");
    }
    // Comes after the files are in place, and before the entry that reads both.
    store(c.stored ? std::optional(folder_) : std::nullopt);
    const ordered_json e = entry();
    // The temp path isn't known when the table is written, so the expected folder is shortened to
    // "…". A different folder is printed in full and shows up in the failure message.
    const std::string dir = e["install_dir"].is_null()             ? "null"
                            : e["install_dir"] == folder_.string() ? "…"
                                                                   : e["install_dir"].dump();
    // `dump` keeps the quotes of a text, so the version "1.0" and the build 7 can't be taken for
    // each other, and a missing value reads null.
    EXPECT_EQ(e["installed"].dump() + " " + e["unfinished"].dump() + " " + dir + " " + e["installed_version"].dump() +
                  " " + e["installed_build"].dump(),
              c.expected);
    // The launch asks the same of the folder.
    EXPECT_EQ(unfinished_install(GAME_CATALOG[0], folder_), e["unfinished"] == true);
  }
}

TEST_F(Library, ListWritesEveryKeyInOrderAndTheRunningFlag) {
  fs::create_directories(folder_);
  // There is no executable here, so `installed` is false, yet version and build are still taken
  // from the state file.
  write(folder_ / INSTALL_STATE_FILE, R"({"build":3,"version":"0.9"})");
  store(folder_);
  running_.insert("quenthara");
  // `ordered_json` keeps the order in which keys were inserted, so comparing the dumped text also
  // fixes the order of the keys. The folder goes through `dump` as well, to get the same escaping
  // as in the reply.
  EXPECT_EQ(list().dump(),
            R"([{"id":"quenthara","name":"Quenthara","installed":false,"unfinished":false,"install_dir":)" +
                ordered_json(folder_.string()).dump() +
                R"(,"running":true,"installed_version":"0.9","installed_build":3,"channel":"live"}])");
  // The flag comes from the callback on every call, so emptying the set is enough to change it.
  running_.clear();
  EXPECT_EQ(entry()["running"], false);
}

TEST_F(Library, AnEmptyFolderTextCountsAsNoFolder) {
  // With the executable in the working folder, "" must not find it there.
  const fs::path cwd = fs::current_path();
  // An empty path joined with a file name is that bare name, which is looked up in the working
  // folder. The two files written next lie exactly there.
  fs::current_path(tmp_.path());
  write(tmp_.path() / hosts::QUENTHARA_EXE, "game");
  write(tmp_.path() / INSTALL_STATE_FILE, R"({"build":7,"version":"1.0"})");
  store(fs::path(""));
  const ordered_json e = entry();
  // Nothing is asserted until the working folder is back. A failed ASSERT returns at once and
  // would leave the whole process, and the tests after this one, in the temp folder.
  auto answer = set_dir("quenthara", "");
  fs::current_path(cwd);
  EXPECT_EQ(e.dump(), R"({"id":"quenthara","name":"Quenthara","installed":false,"unfinished":false,"install_dir":null,)"
                      R"("running":false,)"
                      R"("installed_version":null,"installed_build":null,"channel":"live"})");
  // An empty folder text is accepted, and the answer is false although the executable lay in the
  // working folder during the call.
  ASSERT_OK(answer);
  EXPECT_FALSE(*answer);
  EXPECT_FALSE(GAME_CATALOG[0].installed_in(""));
}

TEST(DefaultInstallDir, IsTheLocalDataFolderWithNuvrekGamesAndTheName) {
  testing::FixedFolders folders;
  folders.data = "/data";
  EXPECT_EQ(default_install_dir("Quenthara", folders, testing::env_table({})),
            fs::path("/data/NUVREK/Games/Quenthara"));
  // Without a data folder there is no default at all, rather than a path relative to the working
  // folder.
  folders.data.reset();
  EXPECT_EQ(default_install_dir("Quenthara", folders, testing::env_table({})), std::nullopt);
}

TEST_F(Library, SetInstallDirStoresAndSavesTheFolderInThePrettyForm) {
  fs::create_directories(folder_);
  // Set beforehand to show that storing a folder leaves the game's other setting alone, both in
  // memory and in the file.
  settings_.lock()->games["quenthara"].server_url = "wss://test.example";
  // A folder without the executable is stored all the same.
  auto answer = set_dir("quenthara", folder_.string());
  ASSERT_OK(answer);
  EXPECT_FALSE(*answer);
  const std::string folder_json = ordered_json(folder_.string()).dump();
  // Spells out the whole file: two spaces of indent, a fixed order of keys and no newline at the
  // end. `server` is JSON text, so the caller passes the quotes along or the bare word null.
  const auto expected = [&](std::string_view server) {
    return "{\n  \"issuer\": \"" + std::string(hosts::ISSUER) + "\",\n  \"client_id\": \"" +
           settings_.lock()->client_id + "\",\n  \"pay_url\": \"" + std::string(hosts::PAY_LIVE) +
           "\",\n  \"games_cdn\": \"" + std::string(hosts::DEFAULT_GAMES_CDN) +
           "\",\n  \"games\": {\n    \"quenthara\": {\n      \"install_dir\": " + folder_json +
           ",\n      \"server_url\": " + std::string(server) + "\n    }\n  }\n}";
  };
  EXPECT_EQ(read_bytes(settings_path_), expected("\"wss://test.example\""));
  // A save must not leave a .tmp file beside the settings.
  EXPECT_FALSE(fs::exists(settings_path_.string() + ".tmp"));
  EXPECT_EQ(entry()["install_dir"], folder_.string());
  EXPECT_EQ(entry()["installed"], false);

  write(folder_ / hosts::QUENTHARA_EXE, "game");
  // The same folder again: the answer turns true because the executable has appeared since.
  answer = set_dir("quenthara", folder_.string());
  ASSERT_OK(answer);
  EXPECT_TRUE(*answer);
  EXPECT_EQ(entry()["installed"], true);

  // A game without settings gets them, with no server address.
  settings_.lock()->games.clear();
  ASSERT_OK(set_dir("quenthara", folder_.string()));
  EXPECT_EQ(read_bytes(settings_path_), expected("null"));
}

TEST_F(Library, SetInstallDirRefusesOtherIdsAndARunningGameAndKeepsAFailedSaveInMemory) {
  // The id must match exactly; another case, a trailing space or an empty text isn't forgiven.
  for (std::string_view id : {"Quenthara", "quenthara ", ""}) {
    auto answer = set_dir(id, folder_.string());
    ASSERT_FALSE(answer) << id;
    EXPECT_EQ(answer.error(), "Unknown game");
  }
  // The running game keeps its folder.
  running_.insert("quenthara");
  auto refused = set_dir("quenthara", folder_.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Close Quenthara before changing its folder.");
  running_.clear();
  // Checked after both kinds of refusal: neither wrote the file, and neither left an empty entry
  // for the game in memory.
  EXPECT_FALSE(fs::exists(settings_path_));
  EXPECT_TRUE(settings_.lock()->games.empty());

  // The settings folder is gone and a file stands in its place: the save fails.
  write(tmp_.path() / "config", "not a folder");
  // Creating or opening something below a plain file fails with ENOTDIR, which is number 20 on
  // Linux.
  auto answer = set_dir("quenthara", folder_.string());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Not a directory (os error 20)");
  // The call reported an error, but the new folder is in use for this run.
  EXPECT_EQ(entry()["install_dir"], folder_.string());
  // The next successful save writes it.
  fs::remove(tmp_.path() / "config");
  fs::create_directories(tmp_.path() / "config");
  // Another setting changes, and saving it carries the folder along, since a save writes the whole
  // configuration.
  settings_.lock()->games["quenthara"].server_url = "wss://x";
  ASSERT_OK(save_settings(settings_path_, *settings_.lock()));
  EXPECT_NE(read_bytes(settings_path_).find(ordered_json(folder_.string()).dump()), std::string::npos);
}

}  // namespace
}  // namespace nuvrek
