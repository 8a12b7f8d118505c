#pragma once
// Test helpers around the real minisign tool and the development key pair.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace nuvrek::testing {

namespace fs = std::filesystem;

// Runs a program (found on PATH) with its output dropped; its exit status.
inline int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void write_bytes(const fs::path& p, std::string_view data) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The development key pair kept in the repository.
inline fs::path dev_secret_key() { return fs::path(NUVREK_SOURCE_DIR) / "dev/keys/test-signing.key"; }
inline fs::path dev_public_key() { return fs::path(NUVREK_SOURCE_DIR) / "dev/keys/test-signing.pub"; }

// The public-key file in the form whose comment reads "minisign public key: ID" (114 bytes).
inline std::string with_colon_comment(std::string key_file) {
  const std::string marker = "minisign public key ";
  auto at = key_file.find(marker);
  if (at != std::string::npos) key_file.replace(at, marker.size(), "minisign public key: ");
  return key_file;
}

// A new key pair made by minisign in `dir`; the paths of its secret and public key.
inline std::pair<fs::path, fs::path> new_key_pair(const fs::path& dir, const std::string& name) {
  const fs::path sec = dir / (name + ".key"), pub = dir / (name + ".pub");
  EXPECT_EQ(run({"minisign", "-G", "-W", "-f", "-p", pub.string(), "-s", sec.string()}), 0);
  return {sec, pub};
}

struct SignOptions {
  bool legacy = false;
  std::string trusted_comment = "timestamp:0\tfile:manifest";
};

// The minisign signature file of `file`, made by the real tool.
inline std::string sign_file(const fs::path& file, const fs::path& secret_key, const SignOptions& o = {}) {
  fs::path sig = file;
  sig += ".minisig";
  std::vector<std::string> args = {"minisign", "-S",         "-s", secret_key.string(), "-m", file.string(),
                                   "-x",       sig.string(), "-t", o.trusted_comment};
  if (o.legacy) args.push_back("-l");
  EXPECT_EQ(run(args), 0);
  std::string text = read_bytes(sig);
  fs::remove(sig);
  return text;
}

}  // namespace nuvrek::testing
