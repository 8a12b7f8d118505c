#pragma once
// The launcher replacing its own program with a new release and starting that in its place.
// The Linux layer (platform/linux/self_replace.hpp) checks for an ELF x86-64 executable, renames
// the new file over the old one and execs it; a Windows layer would hand over to an installer.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace nuvrek {

class SelfReplace {
 public:
  virtual ~SelfReplace() = default;

  // The running program's file, as the system names it.
  virtual Result<std::filesystem::path> own_program() = 0;

  // Whether the bytes are a program this platform runs.
  virtual Status<> check_program(std::string_view bytes) = 0;

  // Puts `bytes` in place of the program at `path`, atomically: any moment sees the old program
  // or the new one, whole. On a failure `path` is unchanged and nothing is left beside it.
  virtual Status<> replace_program(const std::filesystem::path& path, std::string_view bytes) = 0;

  // Removes what a replace_program that was killed midway left beside `path`: its temporary
  // files (regular files of exactly the temporary's naming; never a link, a folder or another
  // name). Best effort.
  virtual void remove_leftovers(const std::filesystem::path& path) = 0;

  // Starts the program at `path` in place of this process, with this process's arguments and
  // environment. Returns only when that fails, with the reason.
  virtual std::string restart_program(const std::filesystem::path& path) = 0;
};

}  // namespace nuvrek
