#include "install/worker.hpp"

#include <utility>

namespace nuvrek {

Worker::Worker() : thread_([this] { loop(); }) {}

Worker::~Worker() {
  {
    std::lock_guard lock(mutex_);
    drop_queued();
    quit_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void Worker::run(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    ++handed_;
  }
  cv_.notify_all();
}

std::uint64_t Worker::settled() {
  std::lock_guard lock(mutex_);
  return settled_;
}

void Worker::wait_settled(std::uint64_t count) {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return settled_ >= count; });
}

void Worker::wait_all() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return settled_ == handed_; });
}

void Worker::cancel() {
  std::unique_lock lock(mutex_);
  drop_queued();
  cv_.wait(lock, [&] { return settled_ == handed_; });
}

void Worker::drop_queued() {
  settled_ += jobs_.size();
  jobs_.clear();
}

void Worker::loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    cv_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
    ++settled_;
    cv_.notify_all();
  }
}

}  // namespace nuvrek
