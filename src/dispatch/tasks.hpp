#pragma once
// Running work off the UI thread: every task gets a thread of its own.
//
// Command bodies block on locks across network waits (the session lock stays held across a token
// refresh), so a fixed pool could starve; a thread per task cannot. The runner keeps no handle a
// caller could wait on: a task lives until its body returns.
//
//   task_runner().spawn([responder = std::move(responder)]() mutable { ... });
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace nuvrek {

// A move-only callable without arguments (std::function needs copyable targets, and the work
// handed to a task usually owns a Responder).
class Task {
 public:
  Task() = default;
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task>>>
  Task(F&& fn) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(fn))) {}

  explicit operator bool() const { return impl_ != nullptr; }
  void operator()() { impl_->run(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run() = 0;
  };
  template <typename F>
  struct Impl final : Base {
    explicit Impl(F&& f) : fn(std::move(f)) {}
    explicit Impl(const F& f) : fn(f) {}
    void run() override { fn(); }
    F fn;
  };
  std::unique_ptr<Base> impl_;
};

class TaskRunner {
 public:
  TaskRunner() = default;
  // Waits for every task that is still running, including tasks those tasks start.
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Starts the task on a new thread. An exception escaping the task ends only that task (a line
  // on stderr says so). false when no thread could be made: the task is then destroyed unrun, so
  // whatever it owns is released on the calling thread.
  bool spawn(Task task);

 private:
  void reap_finished_locked();

  std::mutex mutex_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::thread> threads_;
  std::vector<std::uint64_t> finished_;
};

// The launcher's runner. It is never destroyed: tasks end with the process (a sign-in waiting
// for the browser must not hold up the exit).
TaskRunner& task_runner();

}  // namespace nuvrek
