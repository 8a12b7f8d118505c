/*
 * Wraps POSIX file calls so that a failure comes back as its errno, and builds on them a file
 * replacement that leaves either the old content or the new. The errno is read before any cleanup
 * can overwrite it. write_file_atomically takes a temporary file from create_unique or a fixed
 * name, fills it through write_all, flushes and closes it, renames it over the target and ends
 * with sync_folder. create_unique and is_unique_temp_name share LETTERS and UNIQUE_LETTERS, so
 * remove_leftover_temp_files looks for the very names that are made here.
 */
#include "common/posix_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

namespace nuvrek {

std::string os_error_text(int err) { return os_error_text(std::system_category().message(err), err); }

std::string os_error_text(std::string_view message, int code) {
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

ssize_t read_some(int fd, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

Status<int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{errno};
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Ok{};
}

Status<int> write_ranges(int fd, std::vector<iovec> ranges) {
  std::size_t first = 0;
  while (first < ranges.size()) {
    // writev refuses more than IOV_MAX ranges in one call, so a longer list goes out over several
    // rounds.
    const int count = static_cast<int>(std::min<std::size_t>(ranges.size() - first, IOV_MAX));
    ssize_t w = ::writev(fd, ranges.data() + first, count);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Err{errno};
    }
    // Skips the ranges that were written whole, empty ones included, then cuts the one written in
    // part. With ranges of 10 and 20 bytes and w = 15, the first is passed, w drops to 5, and the
    // second goes on from its byte 5 with 15 left.
    while (first < ranges.size() && static_cast<std::size_t>(w) >= ranges[first].iov_len) {
      w -= static_cast<ssize_t>(ranges[first].iov_len);
      ++first;
    }
    if (w > 0) {
      ranges[first].iov_base = static_cast<char*>(ranges[first].iov_base) + w;
      ranges[first].iov_len -= static_cast<std::size_t>(w);
    }
  }
  return Ok{};
}

namespace {

// The outcome of a call that returns 0 or -1 with errno.
Status<int> checked(int rc) {
  if (rc != 0) return Err{errno};
  return Ok{};
}

}  // namespace

Result<Fd, int> open_file(const std::filesystem::path& path, int flags, mode_t mode) {
  Fd fd(::open(path.c_str(), flags | O_CLOEXEC, mode));
  if (!fd.valid()) return Err{errno};
  return fd;
}

Result<Fd, int> create_new_file(const std::filesystem::path& path, mode_t mode) {
  constexpr int FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
  auto made = open_file(path, FLAGS, mode);
  // Only a taken name leads to the removal and one second try; if the name is taken again in
  // between, the caller gets EEXIST.
  if (made || made.error() != EEXIST) return made;
  (void)remove_file(path);  // a failure (a folder of that name) shows in the open
  return open_file(path, FLAGS, mode);
}

// The descriptor is released before the call, so the holder's destructor cannot close the same
// number again, even when close reports an error.
Status<int> close_file(Fd& fd) { return checked(::close(fd.release())); }
Status<int> sync_file(int fd) { return checked(::fsync(fd)); }
Status<int> sync_file_system(int fd) { return checked(::syncfs(fd)); }
Status<int> remove_file(const std::filesystem::path& path) { return checked(::unlink(path.c_str())); }
Status<int> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return checked(::rename(from.c_str(), to.c_str()));
}
Status<int> change_mode(const std::filesystem::path& path, mode_t mode) { return checked(::chmod(path.c_str(), mode)); }

Result<struct stat, int> file_status(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Err{errno};
  return st;
}

Result<struct stat, int> file_status(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err{errno};
  return st;
}

Result<struct stat, int> link_status(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Err{errno};
  return st;
}

void start_write_back(int fd, off_t offset, off_t length) {
  (void)::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

void advise_sequential_read(int fd) { (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

Result<std::string, int> read_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Err{errno};
  std::string content;
  char buf[65536];
  // Reads until end of file instead of trusting a size from stat, so a file that grows meanwhile
  // or reports size 0, as many under /proc do, is still read.
  for (;;) {
    const ssize_t n = read_some(fd.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) return Err{errno};
    content.append(buf, static_cast<std::size_t>(n));
  }
  return content;
}

namespace {

// The characters and the count of them after "{target}." in a unique temporary name.
constexpr std::string_view LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t UNIQUE_LETTERS = 6;

// Opens a new file "{target}.XXXXXX" (six random letters and digits) that did not exist.
Result<std::pair<Fd, std::filesystem::path>, int> create_unique(const std::filesystem::path& target) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[UNIQUE_LETTERS];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      if (errno == EINTR) continue;
      return Err{errno};
    }
    std::string name = target.native() + ".";
    // Maps each random byte to one of the 62 characters: 200 % 62 is 14, which gives "o".
    for (unsigned char r : random) name += LETTERS[r % LETTERS.size()];
    Fd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.valid()) return std::pair{std::move(fd), std::filesystem::path(std::move(name))};
    // Only a name collision is worth another draw; other errors, such as a missing folder, would
    // come back each time.
    if (errno != EEXIST) return Err{errno};
  }
  return Err{EEXIST};
}

// Makes a finished rename last; best effort.
void sync_folder(const std::filesystem::path& folder) {
  // A bare file name has an empty parent path, which stands for the current folder.
  Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) (void)::fsync(fd.get());
}

}  // namespace

bool is_unique_temp_name(std::string_view name, std::string_view target) {
  // The length test comes first and keeps the index of the dot in range. For target "a.json" a
  // match has 6 + 1 + 6 = 13 characters, as in "a.json.x7Kq2Z".
  return name.size() == target.size() + 1 + UNIQUE_LETTERS && name.starts_with(target) && name[target.size()] == '.' &&
         name.find_first_not_of(LETTERS, target.size() + 1) == std::string_view::npos;
}

void remove_leftover_temp_files(const std::filesystem::path& path) {
  const std::string target = path.filename().native();
  const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_unique_temp_name(it->path().filename().native(), target)) continue;
    struct stat info {};
    // lstat looks at the entry itself, so a link with a matching name is not taken for the regular
    // file it points to.
    if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(it->path().c_str());
  }
}

Status<int> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                  const AtomicWriteOptions& options) {
  Fd fd;
  std::filesystem::path temp;
  if (options.temp_path) {
    temp = *options.temp_path;
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid()) return Err{errno};
  } else {
    NUVREK_TRY(made, create_unique(path));
    fd = std::move(made.first);
    temp = std::move(made.second);
  }
  // A unique temporary file is removed again; a fixed one stays for the next write to replace.
  const auto failed = [&](int err) -> Status<int> {
    fd.close();
    if (!options.temp_path) ::unlink(temp.c_str());
    return Err{err};
  };
  // fchmod sets the mode regardless of the umask, and does so before any content is written or the
  // file gets its final name.
  if (options.mode && ::fchmod(fd.get(), *options.mode) != 0) return failed(errno);
  if (auto st = write_all(fd.get(), bytes); !st) return failed(st.error());
  // The content must reach the disk before the rename; otherwise a crash could leave the target's
  // name on an empty or partial file.
  if (::fsync(fd.get()) != 0) return failed(errno);
  if (::close(fd.release()) != 0) return failed(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return failed(errno);
  sync_folder(path.parent_path());
  return Ok{};
}

}  // namespace nuvrek
