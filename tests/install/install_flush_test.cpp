// Every file is on disk before its rename, whatever file system it is on: an install through a
// folder link to another file system (a tmpfs of the test's own; the program runs in a user and
// mount namespace, set up by CMake), with the flushes, writes and renames of the whole process
// counted by wrappers of those calls defined here, which take the C library's place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "config/hosts.hpp"
#include "content_host.hpp"
#include "install/pipeline.hpp"
#include "support/signing_tool.hpp"
#include "support/temp_dir.hpp"

namespace {

// One call on a file, in the order the process made them.
struct Call {
  enum Kind { Write, Fsync, Syncfs, Rename } kind;
  dev_t dev;
  ino_t ino;
};

std::mutex calls_mutex;
std::vector<Call> calls;
bool counting = false;

void note(Call::Kind kind, const struct stat& st) {
  std::lock_guard lock(calls_mutex);
  if (counting) calls.push_back({kind, st.st_dev, st.st_ino});
}
void note_fd(Call::Kind kind, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0) note(kind, st);
}

}  // namespace

extern "C" {
ssize_t writev(int fd, const struct iovec* iov, int count) {
  note_fd(Call::Write, fd);
  return ::syscall(SYS_writev, fd, iov, count);
}
ssize_t write(int fd, const void* bytes, size_t size) {
  note_fd(Call::Write, fd);
  return ::syscall(SYS_write, fd, bytes, size);
}
int fsync(int fd) {
  note_fd(Call::Fsync, fd);
  return static_cast<int>(::syscall(SYS_fsync, fd));
}
int syncfs(int fd) {
  note_fd(Call::Syncfs, fd);
  return static_cast<int>(::syscall(SYS_syncfs, fd));
}
int rename(const char* from, const char* to) {
  struct stat st {};
  if (::lstat(from, &st) == 0) note(Call::Rename, st);
  return static_cast<int>(::syscall(SYS_rename, from, to));
}
}

namespace {

using namespace nuvrek;
using namespace nuvrek::testing;

std::string bytes_of(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + seed * 7919 + (i >> 8)) & 0xff);
  return out;
}

TEST(InstallFlush, FilesBehindAFolderLinkToAnotherDiskAreFlushedBeforeTheirRename) {
  TempDir tmp;
  const fs::path other_disk = tmp.path() / "other-disk", folder = tmp.path() / "Quenthara";
  fs::create_directories(other_disk);
  ASSERT_EQ(::mount("tmpfs", other_disk.c_str(), "tmpfs", 0, "size=16m"), 0)
      << "cannot mount a disk of the test's own: " << std::strerror(errno);
  fs::create_directories(folder);
  fs::create_directory_symlink(other_disk, folder / "data");

  // Files here and behind the link in turn, the first one here; the last one of several chunks.
  const fs::path host_root = tmp.path() / "host";
  Manifest m{"quenthara", "1.0", std::string(hosts::BUILD_PLATFORM), 1, {}};
  for (int i = 0; i < 24; ++i) {
    const std::string bytes = bytes_of(3000 + i * 100, i);
    const std::string id = sha256_hex(bytes);
    write_bytes(host_root / "games/chunks" / id, bytes);
    m.files.push_back({(i % 2 ? "data/f" : "f") + std::to_string(i), bytes.size(), id, {id}});
  }
  const std::string big = bytes_of(5000, 99);
  FileEntry several{"data/several.bin", big.size(), sha256_hex(big), {}};
  for (std::size_t at = 0; at < big.size(); at += 1000) {
    several.chunks.push_back(sha256_hex(big.substr(at, 1000)));
    write_bytes(host_root / "games/chunks" / several.chunks.back(), big.substr(at, 1000));
  }
  m.files.push_back(several);
  dev::ContentHost host(host_root);
  CdnClient cdn(host.base_url());

  {
    std::lock_guard lock(calls_mutex);
    counting = true;
  }
  auto st = install_files(cdn, m, folder, [](std::uint64_t, std::uint64_t) {});
  {
    std::lock_guard lock(calls_mutex);
    counting = false;
  }
  ASSERT_TRUE(st.ok()) << st.error().log_text();

  struct stat here {
  }, there{};
  ASSERT_EQ(::stat(folder.c_str(), &here), 0);
  ASSERT_EQ(::stat(other_disk.c_str(), &there), 0);
  ASSERT_NE(here.st_dev, there.st_dev);
  // Each file's rename comes after a flush of it (its own, or of its whole file system) that
  // comes after its last write.
  int renamed_there = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& rename = calls[i];
    if (rename.kind != Call::Rename) continue;
    renamed_there += rename.dev == there.st_dev;
    bool flushed = false;
    for (std::size_t j = i; j-- > 0;) {
      const Call& c = calls[j];
      if (c.kind == Call::Write && c.dev == rename.dev && c.ino == rename.ino) break;
      if ((c.kind == Call::Fsync && c.dev == rename.dev && c.ino == rename.ino) ||
          (c.kind == Call::Syncfs && c.dev == rename.dev)) {
        flushed = true;
        break;
      }
    }
    EXPECT_TRUE(flushed) << "a file on " << (rename.dev == there.st_dev ? "the other disk" : "the install's disk")
                         << " was renamed without a flush";
  }
  EXPECT_EQ(renamed_there, 13);  // the install-state file is on the install's disk
  for (const auto& f : m.files) EXPECT_TRUE(file_matches(folder / f.path, f)) << f.path;
  EXPECT_TRUE(fs::is_symlink(folder / "data"));
  ::umount(other_disk.c_str());
}

}  // namespace
