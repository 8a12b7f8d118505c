#pragma once
// Starting a program that lives on its own (the game) and learning when it ends. The Linux layer
// is platform/linux/process.hpp; a Windows one would sit beside it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace nuvrek {

struct ProcessSpec {
  std::filesystem::path program;  // a relative path is taken from the launcher's working folder
  std::vector<std::string> args;
  std::filesystem::path current_dir;
  // Laid over the launcher's own environment, in order; each replaces a variable of its name.
  std::vector<std::pair<std::string, std::string>> env;
};

// A started process. It is not tied to the launcher: it keeps running when the launcher lets go
// of it or ends.
class DetachedProcess {
 public:
  virtual ~DetachedProcess() = default;
  virtual std::optional<std::int64_t> id() const = 0;
  // Blocks until the process has ended (call it once, off the UI thread). Its exit code, or
  // nothing when it has none (it was ended by a signal) or the wait failed.
  virtual std::optional<std::int32_t> wait() = 0;
  // Ends the process at once, with whatever it started in its session's process group, and waits
  // for it (instead of wait(), off the UI thread): for a start that cannot go on.
  virtual void kill_and_wait() = 0;
};

class ProcessStarter {
 public:
  virtual ~ProcessStarter() = default;
  // Starts the program in a session of its own, with standard input from the null device, standard
  // output and error shared with the launcher, and no other descriptor of the launcher's. Fails
  // with the operating system's text ("No such file or directory (os error 2)"). Any thread.
  virtual Result<std::unique_ptr<DetachedProcess>> start_detached(const ProcessSpec& spec) = 0;
};

}  // namespace nuvrek
