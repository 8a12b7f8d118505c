// A full disk: an install into a folder smaller than the build fails with the Disk sentence and
// claims nothing; once there is room a second run completes without fetching again the files
// already in place; a settings save that does not fit keeps the old file.
//
// The small folder is a tmpfs mounted in a mount namespace of the test's own (as root, else in a
// user namespace); where neither is allowed, the process's file size limit (RLIMIT_FSIZE) stands
// in for it, and the system's text is then "File too large (os error 27)". Each test prints which
// one ran. NUVREK_FULL_DISK_METHOD=userns|fsize picks a fallback, to try it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "common/posix_file.hpp"
#include "common/sha256.hpp"
#include "config/hosts.hpp"
#include "config/settings.hpp"
#include "content_host.hpp"
#include "install/pipeline.hpp"
#include "install/state.hpp"
#include "settings_case.hpp"
#include "support/signing_tool.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace nuvrek;
using namespace nuvrek::testing;

constexpr std::uint64_t MIB = 1 << 20;

bool write_proc(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  return static_cast<bool>(out << text << std::flush);
}

// A folder that holds at most `size` bytes, made the first way the machine allows; under
// RLIMIT_FSIZE no file may grow past `file_limit` instead.
class SmallFolder {
 public:
  SmallFolder(fs::path dir, std::uint64_t size, std::uint64_t file_limit) : dir_(std::move(dir)) {
    fs::create_directories(dir_);
    const char* forced = std::getenv("NUVREK_FULL_DISK_METHOD");
    const std::string want = forced ? forced : "";
    if (want.empty() && ::unshare(CLONE_NEWNS) == 0 && mount_tmpfs(size)) {
      method_ = "tmpfs (mount namespace)";
    } else if ((want.empty() || want == "userns") && enter_user_namespace() && mount_tmpfs(size)) {
      method_ = "tmpfs (user and mount namespace)";
    } else {
      method_ = "RLIMIT_FSIZE";
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{};
      ::getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = file_limit;
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::printf("[full disk] method: %s\n", method_.c_str());
  }
  const fs::path& path() const { return dir_; }
  const std::string& method() const { return method_; }
  bool is_tmpfs() const { return method_ != "RLIMIT_FSIZE"; }
  // The system's text for a write that does not fit.
  std::string full_text() const { return os_error_text(is_tmpfs() ? ENOSPC : EFBIG); }
  // Makes room: the folder grows to `size` bytes.
  void grow(std::uint64_t size) {
    if (is_tmpfs()) {
      const std::string options = "size=" + std::to_string(size);
      ASSERT_EQ(::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT, options.c_str()), 0) << os_error_text(errno);
    } else {
      rlimit limit{};
      ::getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = RLIM_INFINITY == limit.rlim_max ? RLIM_INFINITY : limit.rlim_max;
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
  }

 private:
  bool mount_tmpfs(std::uint64_t size) {
    // Mounts made here stay in this process's namespace and go with it.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    const std::string options = "size=" + std::to_string(size) + ",mode=0700";
    return ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  static bool enter_user_namespace() {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    write_proc("/proc/self/setgroups", "deny");
    return write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
           write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  fs::path dir_;
  std::string method_;
};

std::string noise(std::uint64_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 7;
  for (std::size_t i = 0; i + 8 <= out.size(); i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(out.data() + i, &x, 8);
  }
  return out;
}

TEST(FullDisk, InstallStopsWithTheDiskSentenceAndResumesWithoutRefetching) {
  TempDir tmp;
  // Made before any thread starts: a namespace is entered by a process of one thread only.
  SmallFolder small(tmp.path() / "small", 20 * MIB, 7 * MIB);
  const fs::path host_root = tmp.path() / "host";
  dev::ContentHost host(host_root);
  CdnClient cdn(host.base_url());

  // About 33 MiB in 1 MiB chunks: the first files fit, the rest do not.
  Manifest m{"quenthara", "1.0", std::string(hosts::BUILD_PLATFORM), 3, {}};
  const std::uint64_t sizes[] = {3 * MIB, 5 * MIB + 17, 4 * MIB, 9 * MIB + 100, 6 * MIB, 6 * MIB + 1};
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    const std::string bytes = noise(sizes[i], i);
    FileEntry e{"data/f" + std::to_string(i) + ".pak", bytes.size(), sha256_hex(bytes), {}};
    for (std::uint64_t at = 0; at < bytes.size(); at += MIB) {
      const std::string piece = bytes.substr(at, MIB);
      e.chunks.push_back(sha256_hex(piece));
      write_bytes(host_root / "games/chunks" / e.chunks.back(), piece);
    }
    m.files.push_back(std::move(e));
  }
  auto chunk_hits = [&](const FileEntry& e) {
    int n = 0;
    for (const auto& id : e.chunks) n += host.hits("games/chunks/" + id);
    return n;
  };

  const fs::path folder = small.path() / "Quenthara";
  auto first = install_files(cdn, m, folder, [](std::uint64_t, std::uint64_t) {});
  ASSERT_FALSE(first.ok()) << "the build fitted into the small folder (" << small.method() << ")";
  EXPECT_EQ(first.error().kind(), InstallError::Kind::Disk);
  EXPECT_EQ(first.error().player_text(), "Couldn't write to the install folder: " + small.full_text());
  // Nothing claimed installed, nothing half-written in place.
  EXPECT_EQ(read_installed_version(folder), std::nullopt);
  EXPECT_FALSE(fs::exists(folder / INSTALL_STATE_FILE));
  std::vector<const FileEntry*> in_place;
  for (const auto& e : m.files) {
    const fs::path dest = folder / e.path;
    EXPECT_FALSE(fs::exists(dest.string() + ".partial")) << e.path;
    if (!fs::exists(dest)) continue;
    EXPECT_TRUE(file_matches(dest, e)) << e.path;
    in_place.push_back(&e);
  }
  ASSERT_FALSE(in_place.empty()) << "no file fitted before the disk was full";
  ASSERT_LT(in_place.size(), m.files.size());

  // Room is made; the second run fetches only what is missing.
  small.grow(64 * MIB);
  std::vector<int> hits_before;
  for (const auto* e : in_place) hits_before.push_back(chunk_hits(*e));
  auto second = install_files(cdn, m, folder, [](std::uint64_t, std::uint64_t) {});
  ASSERT_TRUE(second.ok()) << second.error().log_text();
  for (std::size_t i = 0; i < in_place.size(); ++i)
    EXPECT_EQ(chunk_hits(*in_place[i]), hits_before[i]) << in_place[i]->path << " was fetched again";
  for (const auto& e : m.files) EXPECT_TRUE(file_matches(folder / e.path, e)) << e.path;
  EXPECT_EQ(read_installed_version(folder), "1.0");
}

TEST(FullDisk, SettingsSaveThatDoesNotFitKeepsTheOldFile) {
  TempDir tmp;
  SmallFolder small(tmp.path() / "small", 2 * MIB, 16 << 10);
  const fs::path path = small.path() / "com.nuvrek.launcher/settings.json";
  ASSERT_TRUE(save_settings(path, settings_case(1)).ok());
  const std::string old_text = read_bytes(path);

  // Fill what is left (under RLIMIT_FSIZE: a save bigger than a file may grow).
  LauncherConfig bigger = settings_case(2);
  if (small.is_tmpfs()) {
    std::ofstream filler(small.path() / "filler", std::ios::binary);
    const std::string block(64 << 10, 'x');
    while (filler.write(block.data(), block.size())) {}
  } else {
    for (int g = 0; g < 300; ++g) bigger.games["filler-" + std::to_string(g)].install_dir = std::string(60, 'd');
  }
  auto st = save_settings(path, bigger);
  ASSERT_FALSE(st.ok()) << "the save fitted (" << small.method() << ")";
  EXPECT_EQ(st.error(), small.full_text());
  EXPECT_EQ(read_bytes(path), old_text);
  auto again = parse_settings(read_bytes(path));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, settings_case(1));
}

}  // namespace
