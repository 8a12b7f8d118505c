#pragma once
// A thread that runs the jobs handed to it, in order, for the install's pipeline.
//
//   Worker worker;
//   worker.run([&] { digest.update(p, n); });
//   worker.wait_all();
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace nuvrek {

// Jobs are counted as they settle (run, or dropped by cancel()), so that the n-th job handed
// over is settled once settled() > n. Every member but the destructor may be called from any
// thread; a job must not call its own worker.
class Worker {
 public:
  Worker();
  // Drops what is queued; waits only for the job that runs.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void run(std::function<void()> job);
  std::uint64_t settled();
  // Blocks until `count` jobs are settled.
  void wait_settled(std::uint64_t count);
  // Blocks until every job handed over has run.
  void wait_all();
  // Drops the queued jobs and blocks until the one that runs is done.
  void cancel();

 private:
  void drop_queued();
  void loop();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::uint64_t handed_ = 0, settled_ = 0;
  bool quit_ = false;
  std::thread thread_;  // last: starts after the members it uses
};

}  // namespace nuvrek
