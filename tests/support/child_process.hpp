#pragma once
// Test peers and programs as child processes: started with variables added to (or taken out of)
// the test's environment, standard error to a file, killed when the object goes away; and the
// port a child listens on after binding port 0.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.hpp"

extern char** environ;

namespace nuvrek::testing {

using ChildEnv = std::map<std::string, std::optional<std::string>>;  // nullopt: taken out

// Polls done() every 100 ms until it holds or the limit passes.
template <typename F>
bool eventually(F&& done, std::chrono::milliseconds limit = std::chrono::seconds(90)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

class Child {
 public:
  // argv[0] is a path (no PATH search). Standard output goes to /dev/null (or with
  // stdout_too to stderr_file as well), standard error to stderr_file (or /dev/null when empty).
  Child(std::vector<std::string> argv, const ChildEnv& env, const std::filesystem::path& stderr_file = {},
        bool stdout_too = false)
      : stderr_file_(stderr_file) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      auto eq = entry.find('=');
      if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [key, value] : env) {
      if (value) merged[key] = *value;
      else merged.erase(key);
    }
    std::vector<std::string> env_text;
    for (const auto& [key, value] : merged) env_text.push_back(key + "=" + value);
    std::vector<char*> envp, args;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string err = stderr_file.empty() ? std::string("/dev/null") : stderr_file.string();
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (stdout_too) posix_spawn_file_actions_adddup2(&actions, 2, 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The exit code (128 + signal for a killed child), or nothing if it still runs after the wait.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!status_ && pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
  }
  bool running() { return pid_ > 0 && !wait(std::chrono::milliseconds(0)); }
  std::string errors() const { return stderr_file_.empty() ? std::string() : read_bytes(stderr_file_); }

  // Asks the child to stop (SIGTERM) and waits for it.
  void stop() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGTERM);
      wait();
    }
  }

  // The TCP port the child listens on (it bound port 0 itself), once it does; nothing when it
  // ends or does not listen within the limit.
  std::optional<int> listening_port(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::optional<int> port;
    eventually(
        [&] {
          port = find_listening_port();
          return port.has_value() || !running();
        },
        limit);
    return port;
  }

 private:
  // The socket inodes among the child's descriptors, matched against the kernel's table of
  // listening TCP sockets.
  std::optional<int> find_listening_port() const {
    std::vector<std::string> inodes;
    const std::string fd_dir = "/proc/" + std::to_string(pid_) + "/fd";
    if (DIR* dir = opendir(fd_dir.c_str())) {
      while (dirent* entry = readdir(dir)) {
        char target[64] = {};
        const std::string link = fd_dir + "/" + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        const std::string text(target, n > 0 ? static_cast<std::size_t>(n) : 0);
        if (text.starts_with("socket:[")) inodes.push_back(text.substr(8, text.size() - 9));
      }
      closedir(dir);
    }
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      std::ifstream in(table);
      std::string line;
      std::getline(in, line);  // header
      while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (state != "0A") continue;  // TCP_LISTEN
        for (const auto& mine : inodes)
          if (mine == inode) return std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
      }
    }
    return std::nullopt;
  }

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path stderr_file_;
};

}  // namespace nuvrek::testing
