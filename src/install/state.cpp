#include "install/state.hpp"

#include <utility>

#include "common/posix_file.hpp"
#include "json/strict.hpp"

namespace nuvrek {
namespace fs = std::filesystem;

namespace {

std::optional<json::Value> read_install_state(const fs::path& folder) {
  auto text = read_file(folder / INSTALL_STATE_FILE);
  if (!text) return std::nullopt;
  auto value = json::parse_value(*text);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

}  // namespace

std::optional<std::string> read_installed_version(const fs::path& folder) {
  auto state = read_install_state(folder);
  if (!state) return std::nullopt;
  auto it = state->find("version");
  if (it == state->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::uint64_t> read_installed_build(const fs::path& folder) {
  auto state = read_install_state(folder);
  if (!state) return std::nullopt;
  auto it = state->find("build");
  if (it == state->end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

std::string install_state_text(const Manifest& m) {
  json::OrderedValue v = json::OrderedValue::object();
  v["build"] = m.build ? json::OrderedValue(*m.build) : json::OrderedValue(nullptr);
  v["game"] = m.game;
  v["platform"] = m.platform;
  v["version"] = m.version;
  return v.dump();
}

InstallStatus write_install_state(const fs::path& folder, const Manifest& manifest) {
  // Temporary files of this name that an earlier run left (it ended while writing) go first.
  remove_leftover_temp_files(folder / INSTALL_STATE_FILE);
  // A temporary file of a name of its own, so that no file of the player's is touched.
  return write_file_atomically(folder / INSTALL_STATE_FILE, install_state_text(manifest),
                               {.temp_path = std::nullopt, .mode = 0644})
      .map_error(InstallError::from_errno);
}

}  // namespace nuvrek
