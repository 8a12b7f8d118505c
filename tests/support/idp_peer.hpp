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

#include "support/node_peer.hpp"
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
  explicit IdpPeer(const std::string& host = "127.0.0.1")
      : peer_(
            "dev/idp/server.js", {"--port", "0", "--host", host}, "the local identity provider (dev/idp) did not start",
            [](const nlohmann::json& ready) {
              return ready["issuer"].is_string() && ready["client_id"].is_string() && ready["port"].is_number_integer();
            }),
        issuer_(peer_.ready()["issuer"].get<std::string>()),
        client_id_(peer_.ready()["client_id"].get<std::string>()),
        port_(peer_.ready()["port"].get<int>()) {}

  const std::string& issuer() const { return issuer_; }
  const std::string& client_id() const { return client_id_; }
  int port() const { return port_; }

 private:
  NodePeer peer_;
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
