#pragma once
// A local peer written for Node (under dev/) as a child process: started with its arguments, it
// prints one JSON line once it listens; stopped with SIGTERM when this goes away.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace nuvrek::testing {

namespace detail {

// Starts `node {source dir}/{script} args...` with its standard output on a pipe; gives the
// child's id and the pipe's reading end.
inline std::pair<pid_t, int> spawn_node(const std::string& script, const std::vector<std::string>& args) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<std::string> argv = {NUVREK_NODE, std::string(NUVREK_SOURCE_DIR) + "/" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, NUVREK_NODE, &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error(std::string("could not start ") + NUVREK_NODE);
  }
  return {pid, out[0]};
}

// Reads from fd until a line ends (or, with to_end, until the writer closes it).
inline std::string read_output(int fd, bool to_end, int timeout_ms) {
  std::string text;
  for (char c; to_end || text.find('\n') == std::string::npos;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0 || ::read(fd, &c, 1) != 1) break;
    text += c;
  }
  return text;
}

}  // namespace detail

class NodePeer {
 public:
  using Check = std::function<bool(const nlohmann::json& ready)>;
  // script is relative to the source tree. A peer that prints no JSON object (or one that
  // `valid` refuses) is stopped and fails with `what` and what it printed.
  NodePeer(const std::string& script, const std::vector<std::string>& args, const std::string& what = {},
           const Check& valid = {}) {
    auto [pid, fd] = detail::spawn_node(script, args);
    pid_ = pid;
    const std::string line = detail::read_output(fd, false, 30'000);
    ::close(fd);
    ready_ = nlohmann::json::parse(line, nullptr, false);
    if (!ready_.is_object() || (valid && !valid(ready_))) {
      stop();  // the destructor does not run for an object that was never made
      throw std::runtime_error(
          (what.empty() ? script + " did not start" : what) + ": " +
          (line.empty() ? std::string("it printed nothing (is node installed, and npm ci done?)") : line));
    }
  }
  ~NodePeer() { stop(); }
  NodePeer(const NodePeer&) = delete;
  NodePeer& operator=(const NodePeer&) = delete;

  // The line the peer printed once it listened.
  const nlohmann::json& ready() const { return ready_; }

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
  nlohmann::json ready_;
};

// Runs a Node script to its end and gives what it printed; fails when it does not exit with 0.
inline std::string run_node_script(const std::string& script, const std::vector<std::string>& args) {
  auto [pid, fd] = detail::spawn_node(script, args);
  std::string out = detail::read_output(fd, true, 60'000);
  ::close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(script + " failed");
  return out;
}

}  // namespace nuvrek::testing
