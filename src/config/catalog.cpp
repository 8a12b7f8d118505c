/*
 * Looks up entries of the constant game catalogue and tests whether a game's executable exists on
 * disk.
 */
#include "config/catalog.hpp"

namespace nuvrek {

bool GameInfo::installed_in(const std::filesystem::path& folder) const {
  // Without this, the relative executable path would be looked up in the current directory.
  if (folder.empty()) return false;
  std::error_code ec;
  return std::filesystem::exists(folder / std::string(host_exe(*this)), ec);
}

std::string_view to_string(Environment e) { return e == Environment::Live ? "Live" : "Test"; }

const GameInfo* find_game(std::string_view id) {
  for (const auto& g : GAME_CATALOG)
    if (g.id == id) return &g;
  return nullptr;
}

std::string upper_id(std::string_view id) {
  std::string out(id);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

}  // namespace nuvrek
