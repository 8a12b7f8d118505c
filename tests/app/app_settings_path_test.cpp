// Where setup looks for the settings file.
#include <gtest/gtest.h>

#include <map>

#include "app/app.hpp"
#include "platform/linux/paths.hpp"
#include "support/env_table.hpp"
#include "support/ok.hpp"

namespace nuvrek {
namespace {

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

}  // namespace
}  // namespace nuvrek
