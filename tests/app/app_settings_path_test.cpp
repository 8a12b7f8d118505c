// Where setup looks for the settings file, and where the folder picker opens.
#include <gtest/gtest.h>

#include <map>

#include "app/app.hpp"
#include "config/settings.hpp"
#include "platform/linux/paths.hpp"
#include "support/env_table.hpp"
#include "support/ok.hpp"

namespace nuvrek {
namespace {

// The variable wins whenever it is set as UTF-8, even when it is empty or relative, and its text
// is used unchanged. One that is not UTF-8 counts as unset, and so does a relative
// XDG_CONFIG_HOME: "cfg" gives the path under /home/p/.config.
TEST(SettingsPath, FollowsTheVariableThenTheConfigFolder) {
  const std::string id = "com.nuvrek.launcher";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<std::string> path;  // nothing: "unknown path"
  } cases[] = {
      {"variable", {{"NUVREK_CONFIG_PATH", "/srv/l.json"}, {"HOME", "/home/p"}}, "/srv/l.json"},
      {"variable, relative and unchanged", {{"NUVREK_CONFIG_PATH", "my settings.json"}}, "my settings.json"},
      {"empty variable", {{"NUVREK_CONFIG_PATH", ""}, {"HOME", "/home/p"}}, ""},
      {"variable not UTF-8",
       {{"NUVREK_CONFIG_PATH", "/srv/\xff.json"}, {"HOME", "/home/p"}},
       "/home/p/.config/com.nuvrek.launcher/launcher.json"},
      {"XDG_CONFIG_HOME", {{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/p"}}, "/cfg/com.nuvrek.launcher/launcher.json"},
      {"relative XDG_CONFIG_HOME",
       {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/p"}},
       "/home/p/.config/com.nuvrek.launcher/launcher.json"},
      {"no folder at all", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The environment comes from the case's table and not from the process, so the results do not
    // depend on who runs the test.
    auto path = settings_path(XdgFolders(), nuvrek::testing::env_table(c.env), id);
    if (c.path) {
      ASSERT_OK(path) << c.name << ": " << path.error();
      EXPECT_EQ(path.value().string(), *c.path) << c.name;
    } else {
      ASSERT_FALSE(path.ok()) << c.name;
      EXPECT_EQ(path.error(), "unknown path");
    }
  }
}

// A recorded install folder is taken as it is; a missing or empty one leads to NUVREK/Games under
// the data folder, which is XDG_DATA_HOME or else .local/share in HOME. With none of these the
// result is an empty text, not an error.
TEST(PickerStartFolder, IsTheGamesFolderElseWhereDefaultFoldersGo) {
  auto with_folder = [](std::optional<std::filesystem::path> dir) {
    LauncherConfig settings;
    // An optional can hold an empty path, which differs from holding none; the "an empty folder"
    // case checks that both lead to the default.
    settings.games["quenthara"].install_dir = std::move(dir);
    return settings;
  };
  const std::map<std::string, std::string> home{{"HOME", "/home/p"}};
  struct Case {
    const char* name;
    LauncherConfig settings;
    std::map<std::string, std::string> env;
    std::string folder;
  } cases[] = {
      {"installed", with_folder("/mnt/games/Quenthara"), home, "/mnt/games/Quenthara"},
      {"no folder", LauncherConfig{}, home, "/home/p/.local/share/NUVREK/Games"},
      {"an empty folder", with_folder(std::filesystem::path()), home, "/home/p/.local/share/NUVREK/Games"},
      {"XDG_DATA_HOME", LauncherConfig{}, {{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/p"}}, "/data/NUVREK/Games"},
      {"no data folder at all", LauncherConfig{}, {}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(picker_start_folder(c.settings, XdgFolders(), nuvrek::testing::env_table(c.env)), c.folder) << c.name;
}

}  // namespace
}  // namespace nuvrek
