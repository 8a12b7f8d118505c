#pragma once
// The n-th settings of the save loops in the crash and full-disk tests: each one different, some
// small, some tens of KiB (many games), so that saves take a varied time.
#include <cstdint>
#include <string>

#include "config/settings.hpp"

namespace nuvrek::testing {

inline LauncherConfig settings_case(std::uint64_t n) {
  LauncherConfig c;
  c.issuer = "http://127.0.0.1:4000/realms/nuvrek";
  c.client_id = "case-" + std::to_string(n);
  c.pay_url = "http://127.0.0.1:4100";
  c.games_cdn = "http://127.0.0.1:4200/";
  const std::uint64_t games = (n * 2654435761u) % 7 == 0 ? 400 : n % 5;
  for (std::uint64_t g = 0; g < games; ++g)
    c.games["game-" + std::to_string(g)] =
        GameSettings{"/home/player/Games/" + std::to_string(n) + "/" + std::to_string(g), std::nullopt};
  return c;
}

}  // namespace nuvrek::testing
