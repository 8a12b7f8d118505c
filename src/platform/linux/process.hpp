#pragma once
// The game's process on Linux: posix_spawn as a new session, its end learnt through a pidfd.
#include <memory>

#include "platform/process.hpp"

namespace nuvrek {

// Starts the program in a session of its own, with standard input from the null device, standard
// output and error shared with the launcher, and no other descriptor of the launcher's. Fails with
// the operating system's text ("No such file or directory (os error 2)").
Result<std::unique_ptr<DetachedProcess>> start_detached_process(const ProcessSpec& spec);

class PosixProcessStarter final : public ProcessStarter {
 public:
  Result<std::unique_ptr<DetachedProcess>> start_detached(const ProcessSpec& spec) override {
    return start_detached_process(spec);
  }
};

}  // namespace nuvrek
