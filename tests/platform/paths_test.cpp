#include <gtest/gtest.h>

#include <map>

#include "platform/linux/paths.hpp"
#include "support/env_table.hpp"

namespace {

TEST(UserFolders, FollowXdgRules) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> config, data;
  };
  const Case cases[] = {
      {{{"HOME", "/home/ana"}}, "/home/ana/.config", "/home/ana/.local/share"},
      {{{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}}, "/cfg", "/data"},
      // A relative XDG value is ignored, as the base-directory rules require.
      {{{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_DATA_HOME", ""}},
       "/home/ana/.config",
       "/home/ana/.local/share"},
      {{}, std::nullopt, std::nullopt},
      {{{"HOME", "relative"}}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto env = nuvrek::testing::env_table(c.env);
    auto config = nuvrek::user_config_root(env);
    auto data = nuvrek::user_data_root(env);
    EXPECT_EQ(config ? std::optional(config->string()) : std::nullopt, c.config);
    EXPECT_EQ(data ? std::optional(data->string()) : std::nullopt, c.data);
  }
}

}  // namespace
