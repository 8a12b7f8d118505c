#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>

#include "common/posix_file.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nuvrek::testing::TempDir;

std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PosixFile, AtomicWriteReplacesTheFileThroughAUniqueTemporaryOne) {
  TempDir dir;
  const fs::path path = dir.path() / "state.json";
  std::ofstream(dir.path() / "state.json.tmp") << "someone else's";
  ASSERT_TRUE(nuvrek::write_file_atomically(path, "old"));
  ASSERT_TRUE(nuvrek::write_file_atomically(path, "new", {.temp_path = std::nullopt, .mode = 0640}));
  EXPECT_EQ(*nuvrek::read_file(path), "new");
  // The neighbour with the obvious temporary name survives both writes, so the writer did not use
  // that name for its own file.
  EXPECT_EQ(*nuvrek::read_file(dir.path() / "state.json.tmp"), "someone else's");
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"state.json", "state.json.tmp"}));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Renaming onto a folder fails: the unique temporary file goes, a fixed one stays.
  fs::create_directories(dir.path() / "busy" / "inside");
  auto unique = nuvrek::write_file_atomically(dir.path() / "busy", "x");
  ASSERT_FALSE(unique);
  EXPECT_EQ(nuvrek::os_error_text(unique.error()), "Is a directory (os error 21)");
  auto fixed = nuvrek::write_file_atomically(dir.path() / "busy", "x",
                                             {.temp_path = dir.path() / "busy.tmp", .mode = std::nullopt});
  ASSERT_FALSE(fixed);
  // One listing proves both outcomes: only the caller's fixed "busy.tmp" was added by the two
  // failed writes.
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"busy", "busy.tmp", "state.json", "state.json.tmp"}));
}

TEST(PosixFile, ReadFileGivesTheErrno) {
  TempDir dir;
  auto missing = nuvrek::read_file(dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
  EXPECT_EQ(nuvrek::os_error_text(missing.error()), "No such file or directory (os error 2)");
  // On Linux a folder can be opened for reading; it is the read itself that fails, with EISDIR.
  auto folder = nuvrek::read_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), EISDIR);
}

TEST(PosixFile, WriteRangesWritesMoreRangesThanOneCallTakes) {
  TempDir dir;
  auto fd = nuvrek::open_file(dir.path() / "out", O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_TRUE(fd);
  // Several times IOV_MAX ranges of growing sizes, so that calls end inside and between ranges.
  std::string storage;
  for (int i = 0; i < 3 * IOV_MAX + 7; ++i) storage += std::string(1 + i % 5, static_cast<char>('a' + i % 26));
  std::vector<iovec> ranges;
  std::size_t at = 0;
  for (int i = 0; i < 3 * IOV_MAX + 7; ++i) {
    const std::size_t n = 1 + i % 5;
    ranges.push_back({storage.data() + at, n});
    at += n;
  }
  ASSERT_TRUE(nuvrek::write_ranges(fd->get(), ranges));
  ASSERT_TRUE(nuvrek::sync_file(fd->get()));
  ASSERT_TRUE(nuvrek::close_file(*fd));
  EXPECT_FALSE(fd->valid());
  EXPECT_EQ(*nuvrek::read_file(dir.path() / "out"), storage);
}

TEST(PosixFile, CheckedCallsGiveTheErrno) {
  TempDir dir;
  const fs::path missing = dir.path() / "missing", folder = dir.path() / "folder", link = dir.path() / "link";
  fs::create_directories(folder / "inside");
  std::ofstream(dir.path() / "file") << "x";
  fs::create_symlink(missing, link);

  const auto status = [](auto result) -> nuvrek::Status<int> {
    if (result) return nuvrek::Ok{};
    return nuvrek::Err{result.error()};
  };
  struct Case {
    const char* call;
    nuvrek::Status<int> got;
    int err;
  };
  const Case cases[] = {
      {"open", status(nuvrek::open_file(missing, O_RDONLY)), ENOENT},
      {"open through a link", status(nuvrek::open_file(link, O_WRONLY | O_CREAT | O_NOFOLLOW, 0644)), ELOOP},
      {"unlink", nuvrek::remove_file(missing), ENOENT},
      {"rename", nuvrek::rename_file(dir.path() / "file", folder), EISDIR},
      {"chmod", nuvrek::change_mode(missing, 0644), ENOENT},
      {"stat", status(nuvrek::file_status(link)), ENOENT},
      {"syncfs", nuvrek::sync_file_system(-1), EBADF},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.got) << c.call;
    EXPECT_EQ(c.got.error(), c.err) << c.call;
  }
  EXPECT_EQ(nuvrek::os_error_text(cases[0].got.error()), "No such file or directory (os error 2)");
  // lstat sees the link itself.
  auto own = nuvrek::link_status(link);
  ASSERT_TRUE(own);
  EXPECT_TRUE(S_ISLNK(own->st_mode));
}

}  // namespace
