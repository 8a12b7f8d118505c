#pragma once
// Files through POSIX calls: a descriptor that closes itself, reading a whole file, writing one
// so that readers see the old bytes or the new ones and never a part, and the text of an OS
// error as the launcher shows it.
//
//   auto text = read_file(path);                 // Err: the errno
//   if (!text && text.error() == ENOENT) ...
//   if (auto st = write_file_atomically(path, bytes); !st) return fail(os_error_text(st.error()));
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace nuvrek {

// "No such file or directory (os error 2)": the system's message for an errno, and its number.
std::string os_error_text(int err);
// The same form for a message of its own and its code (e.g. a GLib error's).
std::string os_error_text(std::string_view message, int code);

// A file descriptor, closed when the holder goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  void close() { reset(); }

 private:
  int fd_;
};

// read(2), tried again when a signal interrupts it.
ssize_t read_some(int fd, void* buffer, std::size_t size);

// Writes all of the bytes (tried again on EINTR and short writes); the errno of a failure.
Status<int> write_all(int fd, std::string_view bytes);

// writev(2) of every range, in order (tried again on EINTR and short writes); the errno of a failure.
Status<int> write_ranges(int fd, std::vector<iovec> ranges);

// Checked forms of the system calls, each with the errno of a failure (os_error_text makes it
// the text the launcher shows). Descriptors are opened with O_CLOEXEC.
Result<Fd, int> open_file(const std::filesystem::path& path, int flags, mode_t mode = 0);  // open(2)
// A new file for writing at `path`, never opened through a link: whatever has that name (a file
// left by an earlier run, a link) is removed first (open(2) with O_CREAT | O_EXCL | O_NOFOLLOW).
Result<Fd, int> create_new_file(const std::filesystem::path& path, mode_t mode);
Status<int> close_file(Fd& fd);                              // close(2), reporting what it says
Status<int> sync_file(int fd);                               // fsync(2)
Status<int> sync_file_system(int fd);                        // syncfs(2): the file system of fd
Status<int> remove_file(const std::filesystem::path& path);  // unlink(2)
Status<int> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);  // rename(2)
Result<struct stat, int> file_status(const std::filesystem::path& path);                      // stat(2), through links
Result<struct stat, int> file_status(int fd);                                                 // fstat(2)
Result<struct stat, int> link_status(const std::filesystem::path& path);  // lstat(2), of a link itself
Status<int> change_mode(const std::filesystem::path& path, mode_t mode);  // chmod(2)
// Hints, whose failure changes nothing but speed: start writing a range of fd back to disk
// (sync_file_range(2), length 0 to the end); fd will be read from start to end (posix_fadvise(2)).
void start_write_back(int fd, off_t offset, off_t length);
void advise_sequential_read(int fd);

// A whole file's bytes; the errno of a failure.
Result<std::string, int> read_file(const std::filesystem::path& path);

struct AtomicWriteOptions {
  // The temporary file's name: a fixed one (an old file of that name is replaced), or by default
  // a new one "{target}.XXXXXX" made only if no file of the name exists and never through a link.
  std::optional<std::filesystem::path> temp_path;
  // The new file's permissions exactly; by default those of any new file (0666 less the umask).
  std::optional<mode_t> mode;
};

// Writes `bytes` to a temporary file in the target's folder, flushes it to disk, renames it over
// `path` and flushes the folder, so that the rename itself lasts. The errno of a failure before
// the rename or of the rename (a unique temporary file is removed then, a fixed one left for
// the next write to replace); a failed flush of the folder does not undo
// the write and is not reported.
Status<int> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                  const AtomicWriteOptions& options = {});

// Whether `name` is of the form write_file_atomically gives the unique temporary files of a file
// named `target`: "{target}." and six letters or digits.
bool is_unique_temp_name(std::string_view name, std::string_view target);

// Removes the unique temporary files "{path}.XXXXXX" of write_file_atomically that a process
// ending midway left beside `path`: regular files whose names are exactly of that form (six
// letters or digits after the dot). Links, folders and every other name stay. Best effort.
void remove_leftover_temp_files(const std::filesystem::path& path);

}  // namespace nuvrek
