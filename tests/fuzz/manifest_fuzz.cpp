// The manifest reader, the paths it names joined below an install folder, and the install-state
// text written for an accepted manifest.
#include <string>

#include "fuzz.hpp"
#include "install/manifest.hpp"
#include "install/pipeline.hpp"
#include "install/state.hpp"
#include "json/strict.hpp"

using namespace nuvrek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto manifest = parse_manifest(fuzz::text(data, size));
  if (!manifest) {
    FUZZ_CHECK(manifest.error().kind() == InstallError::Kind::BadManifest, "a refused manifest is not BadManifest");
    return 0;
  }
  const std::filesystem::path folder = "/games/Quenthara";
  for (const auto& f : manifest->files) {
    auto dest = safe_join(folder, f.path);
    if (!dest) continue;
    // A joined path stays below the folder: no piece of it walks out.
    const auto rel = dest->lexically_relative(folder);
    FUZZ_CHECK(!rel.empty() && *rel.begin() != "..", "a joined path leaves the install folder");
    for (const auto& piece : rel)
      FUZZ_CHECK(piece != ".." && piece != "." && !piece.empty(), "a joined path has a dot piece");
  }
  auto state = json::parse_value(install_state_text(*manifest));
  FUZZ_CHECK(state.ok() && state->is_object(), "the install-state text is not a JSON object");
  FUZZ_CHECK((*state)["version"] == manifest->version && (*state)["game"] == manifest->game,
             "the install-state text does not carry the manifest's version and game");
  return 0;
}
