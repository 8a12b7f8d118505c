#include "platform/linux/self_replace.hpp"

#include "common/posix_file.hpp"
#include "platform/linux/renderer.hpp"

#include <elf.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace nuvrek {

namespace {

// The caller guarantees that at + 1 is inside bytes. The casts stop bytes from 0x80 up being
// sign-extended; 0x3E 0x00 reads as 0x003E.
std::uint16_t le16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

}  // namespace

Result<std::filesystem::path> own_program() {
  std::error_code ec;
  // Read this before the file is replaced: once its name is gone, Linux appends " (deleted)" to
  // the link's target.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("can't find the launcher's own program: " + os_error_text(ec.value()));
  return path;
}

Status<> check_program(std::string_view bytes) {
  // The size test comes first, so the fixed header offsets read below are within bytes.
  const bool elf = bytes.size() >= sizeof(Elf64_Ehdr) && bytes.substr(0, SELFMAG) == std::string_view(ELFMAG, SELFMAG);
  if (!elf) return fail("the release is not a program (no ELF header)");
  const auto type = le16(bytes, offsetof(Elf64_Ehdr, e_type));
  // ET_DYN is accepted as well as ET_EXEC because position-independent executables carry that
  // type.
  const bool runs_here = bytes[EI_CLASS] == ELFCLASS64 && bytes[EI_DATA] == ELFDATA2LSB &&
                         bytes[EI_VERSION] == EV_CURRENT && (type == ET_EXEC || type == ET_DYN) &&
                         le16(bytes, offsetof(Elf64_Ehdr, e_machine)) == EM_X86_64;
  if (!runs_here) return fail("the release is not a Linux x86-64 program");
  return Ok{};
}

Status<> replace_program(const std::filesystem::path& path, std::string_view bytes) {
  AtomicWriteOptions options;
  // restart_program executes this file, which needs its execute bits.
  options.mode = 0755;
  auto written = write_file_atomically(path, bytes, options);
  if (written) return Ok{};
  const int e = written.error();
  if (e == EACCES || e == EPERM || e == EROFS)
    return fail("the launcher can't replace itself: its folder " + path.parent_path().string() +
                " isn't writable for this user (" + os_error_text(e) + ")");
  return fail("can't put the new launcher in place of " + path.string() + ": " + os_error_text(e));
}

// replace_program writes through write_file_atomically's unique temporary.
void remove_replacement_leftovers(const std::filesystem::path& path) { remove_leftover_temp_files(path); }

std::string restart_program(const std::filesystem::path& path) {
  auto read = read_file("/proc/self/cmdline");
  if (!read) return "can't restart the launcher: its arguments can't be read: " + os_error_text(read.error());
  const std::string& cmdline = read.value();
  std::vector<std::string> args;
  for (std::size_t start = 0; start < cmdline.size();) {
    const auto end = cmdline.find('\0', start);
    args.push_back(cmdline.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (args.empty()) args.push_back(path.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The new program decides how to draw for itself, from the environment the launcher was given.
  std::vector<std::string> env_texts = environment_for_programs(environ);
  std::vector<char*> envp;
  for (auto& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Every descriptor but the standard three closes at the exec, whoever opened it.
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
    return "can't restart the launcher: " + os_error_text(errno);
  ::execve(path.c_str(), argv.data(), envp.data());
  return "can't restart the launcher: " + os_error_text(errno);
}

}  // namespace nuvrek
