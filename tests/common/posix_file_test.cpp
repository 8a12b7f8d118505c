/*
 * Checks atomic writing and reading of files against a real folder: what is left on disk after
 * success and after failure, and which errno comes back. The whole folder is listed, so a stray
 * temporary file would show.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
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

}  // namespace
