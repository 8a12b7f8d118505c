#pragma once
// An install folder of Quenthara whose executable is the sample game (dev/game), for tests that
// start the game from the real launcher. A data file lies beside the executable, as a game's own
// files do: a folder holding the executable alone is what an install that did not finish leaves,
// and the launcher refuses to start the game from it.
#include <filesystem>
#include <fstream>

#include "config/hosts.hpp"

namespace nuvrek::testing {

inline std::filesystem::path sample_game_folder(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / "data");
  std::filesystem::copy_file(std::filesystem::path(NUVREK_BINARY_DIR) / "dev/game/nuvrek_sample_game",
                             folder / hosts::QUENTHARA_EXE);
  std::ofstream(folder / "data" / "sample.pak", std::ios::binary) << "Quenthara sample data\n";
  return folder;
}

}  // namespace nuvrek::testing
