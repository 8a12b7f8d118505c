#pragma once
// Test peers for sign-in: the local OpenID provider (dev/idp/server.js) as a child process, and
// the test browser registered as the desktop's http(s) handler in throw-away XDG folders.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

extern char** environ;

namespace nuvrek::testing {

// Runs a program with arguments; gives its exit status (or -1).
inline int run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The local provider on a port of its own, stopped when this goes away.
class IdpPeer {
 public:
  // host: the loopback address to listen on. Tests whose launcher state is keyed by the
  // issuer's host (the credential-store entry) pass one of their own (random_loopback_host).
  explicit IdpPeer(const std::string& host = "127.0.0.1") {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string script = std::string(NUVREK_SOURCE_DIR) + "/dev/idp/server.js";
    std::vector<char*> args = {const_cast<char*>(NUVREK_NODE), const_cast<char*>(script.c_str()),
                               const_cast<char*>("--port"), const_cast<char*>("0"),
                               const_cast<char*>("--host"), const_cast<char*>(host.c_str()), nullptr};
    const int rc = posix_spawn(&pid_, NUVREK_NODE, &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("could not start node");
    }
    // The provider prints one JSON line once it listens.
    std::string line;
    for (char c; line.find('\n') == std::string::npos;) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 30'000) <= 0 || ::read(out[0], &c, 1) != 1) break;
      line += c;
    }
    ::close(out[0]);
    auto ready = nlohmann::json::parse(line, nullptr, false);
    if (!ready.is_object() || !ready["issuer"].is_string() || !ready["client_id"].is_string() ||
        !ready["port"].is_number_integer()) {
      stop();  // the destructor does not run for an object that was never made
      throw std::runtime_error("the local identity provider (dev/idp) did not start: " +
                               (line.empty() ? std::string("it printed nothing (is node installed, and npm ci done in dev/idp?)") : line));
    }
    issuer_ = ready["issuer"].get<std::string>();
    client_id_ = ready["client_id"].get<std::string>();
    port_ = ready["port"].get<int>();
  }
  ~IdpPeer() { stop(); }
  IdpPeer(const IdpPeer&) = delete;
  IdpPeer& operator=(const IdpPeer&) = delete;

  const std::string& issuer() const { return issuer_; }
  const std::string& client_id() const { return client_id_; }
  int port() const { return port_; }

 private:
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

  pid_t pid_ = -1;
  std::string issuer_, client_id_;
  int port_ = 0;
};

// A loopback address of 127.0.0.0/8 other than 127.0.0.1 (Linux routes the whole block to lo).
inline std::string random_loopback_host() {
  std::random_device rd;
  return "127." + std::to_string(rd() % 254 + 1) + "." + std::to_string(rd() % 254 + 1) + "." +
         std::to_string(rd() % 253 + 2);
}

// A throw-away folder that holds this process's XDG_CONFIG_HOME and XDG_DATA_HOME, with the test
// browser registered there; removed with this object.
class TestBrowserHome {
 public:
  // Call before anything in the process asks GIO for an application.
  TestBrowserHome() {
    const std::filesystem::path& home = dir_.path();
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    if (run_program({std::string(NUVREK_SOURCE_DIR) + "/dev/idp/register-test-browser"}) != 0)
      throw std::runtime_error("register-test-browser failed");
  }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

}  // namespace nuvrek::testing
