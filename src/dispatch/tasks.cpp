#include "dispatch/tasks.hpp"

#include <cstdio>
#include <exception>
#include <system_error>

namespace nuvrek {

TaskRunner::~TaskRunner() {
  // A running task may start another one, so take the table until it stays empty.
  for (;;) {
    std::map<std::uint64_t, std::thread> running;
    {
      std::lock_guard lock(mutex_);
      if (threads_.empty()) break;
      running.swap(threads_);
      finished_.clear();
    }
    for (auto& [id, thread] : running) thread.join();
  }
}

void TaskRunner::reap_finished_locked() {
  for (std::uint64_t id : finished_) {
    auto it = threads_.find(id);
    if (it == threads_.end()) continue;
    // The thread has only its last unlock left to do, so this join is short.
    it->second.join();
    threads_.erase(it);
  }
  finished_.clear();
}

bool TaskRunner::spawn(Task task) {
  // Shared with the thread so that, if no thread can be made, the task is still here to be
  // destroyed after the lock is released (destroying it may answer a call).
  auto work = std::make_shared<Task>(std::move(task));
  bool started = false;
  {
    std::lock_guard lock(mutex_);
    reap_finished_locked();
    const std::uint64_t id = next_id_++;
    try {
      std::thread thread([this, id, work] {
        try {
          (*work)();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "[task] a task ended with an exception: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "[task] a task ended with an exception\n");
        }
        // Release what the task owns on this thread, before reporting it finished.
        *work = Task();
        std::lock_guard done(mutex_);
        finished_.push_back(id);
      });
      threads_.emplace(id, std::move(thread));
      started = true;
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "[task] could not start a thread: %s\n", e.what());
    }
  }
  return started;
}

TaskRunner& task_runner() {
  // Deliberately never destroyed; see the header.
  static TaskRunner* runner = new TaskRunner();
  return *runner;
}

}  // namespace nuvrek
