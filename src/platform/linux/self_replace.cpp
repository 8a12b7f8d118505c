#include "platform/self_replace.hpp"

#include <elf.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace nuvrek {

namespace {

std::string os_error_text(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

std::uint16_t le16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// Removes the temporary file unless it was renamed into place.
class TempFile {
 public:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }
  void keep() { path_.clear(); }

 private:
  std::string path_;
  int fd_;
};

}  // namespace

Result<std::filesystem::path> own_program() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("can't find the launcher's own program: " + os_error_text(ec.value()));
  return path;
}

Status<> check_program(std::string_view bytes) {
  const bool elf = bytes.size() >= sizeof(Elf64_Ehdr) && bytes.substr(0, SELFMAG) == std::string_view(ELFMAG, SELFMAG);
  if (!elf) return fail("the release is not a program (no ELF header)");
  const auto type = le16(bytes, offsetof(Elf64_Ehdr, e_type));
  const bool runs_here = bytes[EI_CLASS] == ELFCLASS64 && bytes[EI_DATA] == ELFDATA2LSB &&
                         bytes[EI_VERSION] == EV_CURRENT && (type == ET_EXEC || type == ET_DYN) &&
                         le16(bytes, offsetof(Elf64_Ehdr, e_machine)) == EM_X86_64;
  if (!runs_here) return fail("the release is not a Linux x86-64 program");
  return Ok{};
}

Status<> replace_program(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path folder = path.parent_path();
  std::string pattern = (folder / ("." + path.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == EACCES || e == EPERM || e == EROFS)
      return fail("the launcher can't replace itself: its folder " + folder.string() +
                  " isn't writable for this user (" + os_error_text(e) + ")");
    return fail("can't write the new launcher beside " + path.string() + ": " + os_error_text(e));
  }
  TempFile temp(pattern, fd);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(temp.fd(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("can't write the new launcher: " + os_error_text(n < 0 ? errno : EIO));
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(temp.fd(), 0755) != 0) return fail("can't make the new launcher executable: " + os_error_text(errno));
  if (::fsync(temp.fd()) != 0) return fail("can't flush the new launcher to disk: " + os_error_text(errno));
  if (temp.close() != 0) return fail("can't write the new launcher: " + os_error_text(errno));
  if (::rename(temp.path().c_str(), path.c_str()) != 0)
    return fail("can't put the new launcher in place of " + path.string() + ": " + os_error_text(errno));
  temp.keep();
  // The rename is done; flushing the folder makes it survive a power cut, and its failure does
  // not undo the replacement.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return Ok{};
}

std::string restart_program(const std::filesystem::path& path) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string cmdline((std::istreambuf_iterator<char>(in)), {});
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
  // Every descriptor but the standard three closes at the exec, whoever opened it.
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
    return "can't restart the launcher: " + os_error_text(errno);
  ::execv(path.c_str(), argv.data());
  return "can't restart the launcher: " + os_error_text(errno);
}

}  // namespace nuvrek
