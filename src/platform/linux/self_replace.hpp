#pragma once
// The launcher replacing its own program on Linux: an ELF x86-64 executable renamed over the old
// one, then exec'd.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/self_replace.hpp"

namespace nuvrek {

// The running program's file, as the system names it (/proc/self/exe).
Result<std::filesystem::path> own_program();

// Whether the bytes are a program this platform runs: an ELF 64-bit little-endian x86-64
// executable (a position-independent one included).
Status<> check_program(std::string_view bytes);

// Puts `bytes` in place of the program at `path`: a new file in the same folder, written,
// flushed to disk and made executable, then renamed over `path` (atomic: any moment sees the old
// program or the new one, whole), and the folder flushed. On a failure `path` is unchanged and
// nothing is left beside it; a folder the user may not write to fails with a text that says so.
Status<> replace_program(const std::filesystem::path& path, std::string_view bytes);

// Removes what a replace_program that was killed midway left beside `path`: its temporary files
// "{path}.XXXXXX" (regular files of exactly that naming; never a link, a folder or another name).
// Best effort.
void remove_replacement_leftovers(const std::filesystem::path& path);

// Starts the program at `path` in place of this process, with this process's arguments and
// environment; no descriptor of this process stays open in it. Returns only when that fails,
// with the reason.
std::string restart_program(const std::filesystem::path& path);

class ExecSelfReplace final : public SelfReplace {
 public:
  Result<std::filesystem::path> own_program() override { return nuvrek::own_program(); }
  Status<> check_program(std::string_view bytes) override { return nuvrek::check_program(bytes); }
  Status<> replace_program(const std::filesystem::path& path, std::string_view bytes) override {
    return nuvrek::replace_program(path, bytes);
  }
  void remove_leftovers(const std::filesystem::path& path) override { nuvrek::remove_replacement_leftovers(path); }
  std::string restart_program(const std::filesystem::path& path) override { return nuvrek::restart_program(path); }
};

}  // namespace nuvrek
