// install_game on disks that fill up or cannot be written: small tmpfs mounts of the test's own.
// The program runs in a user and mount namespace of its own (unshare, set up by CMake), where it
// may mount; a system without user namespaces fails these tests with the mount's reason.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "install/game_install.hpp"
#include "install/install_support.hpp"
#include "install/library.hpp"

namespace nuvrek {
namespace {

namespace fs = std::filesystem;
using testing::env_table;

class InstallDisk : public testing::InstallFixture {
 protected:
  // A tmpfs of `options` at `where`; the mount's failure text, or "".
  static std::string mount_disk(const fs::path& where, const std::string& options, unsigned long flags = 0) {
    fs::create_directories(where);
    if (::mount("tmpfs", where.c_str(), "tmpfs", flags, options.c_str()) != 0)
      return std::string("cannot mount a small disk at ") + where.string() + ": " + std::strerror(errno);
    return "";
  }
  CommandReply install() { return install_game(*app_, target(), "quenthara", deps_); }

  InstallDeps deps_{[](std::chrono::milliseconds) {}, steady_now(),
                    env_table({{"XDG_DATA_HOME", data_home_.string()}})};
};

TEST_F(InstallDisk, AFullDiskKeepsTheFilesInPlaceAndASecondPressAfterFreeingSpaceCompletes) {
  publish(sample(1u << 20));
  ASSERT_EQ(mount_disk(data_home_, "size=256k"), "");
  ::testing::internal::CaptureStderr();
  auto reply = install();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Couldn't write to the install folder: No space left on device (os error 28)");
  EXPECT_EQ(err, "[install] quenthara: Disk(\"No space left on device (os error 28)\")\n");
  // The executable came first and is whole; the file that did not fit left nothing behind.
  EXPECT_EQ(testing::read_bytes(default_folder_ / hosts::QUENTHARA_EXE), std::string(5000, 'x'));
  EXPECT_FALSE(fs::exists(default_folder_ / "data" / "a.pak"));
  EXPECT_FALSE(fs::exists(default_folder_ / "data" / "a.pak.partial"));
  EXPECT_FALSE(stored_folder());
  const int exe_downloads = chunk_hits(std::string(hosts::QUENTHARA_EXE));

  ASSERT_EQ(mount_disk(data_home_, "size=8m", MS_REMOUNT), "");
  EXPECT_TRUE(install());
  EXPECT_EQ(chunk_hits(std::string(hosts::QUENTHARA_EXE)), exe_downloads);
  EXPECT_EQ(fs::file_size(default_folder_ / "data" / "a.pak"), 1u << 20);
  EXPECT_EQ(stored_folder(), default_folder_);
  ::umount(data_home_.c_str());
}

TEST_F(InstallDisk, AFolderThatCannotBeMadeAnswersTheSystemsText) {
  publish(sample(1000));
  ASSERT_EQ(mount_disk(data_home_, "size=64k", MS_RDONLY), "");
  auto reply = install();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Couldn't write to the install folder: Read-only file system (os error 30)");
  EXPECT_FALSE(stored_folder());
  EXPECT_TRUE(installing_.lock()->empty());
  ::umount(data_home_.c_str());
}

}  // namespace
}  // namespace nuvrek
