#include "install/batch_closer.hpp"

#include <map>
#include <utility>

namespace nuvrek {
namespace fs = std::filesystem;

BatchCloser::BatchCloser() : thread_([this] { loop(); }) {}

BatchCloser::~BatchCloser() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void BatchCloser::hand_over(Fd fd, fs::path partial, fs::path dest, std::uint64_t size) {
  bool start;
  {
    std::unique_lock lock(mutex_);
    if (handed_ - settled_ >= MAX_PENDING) {
      ++waiting_;
      wake_.notify_one();
      settled_cv_.wait(lock, [this] { return handed_ - settled_ < MAX_PENDING; });
      --waiting_;
    }
    dests_.insert(dest.native());
    if (jobs_.empty()) oldest_ = std::chrono::steady_clock::now();
    jobs_.push_back(Job{std::move(fd), std::move(partial), std::move(dest)});
    jobs_bytes_ += size;
    ++handed_;
    start = batch_ready();
  }
  if (start) wake_.notify_one();
}

bool BatchCloser::touches(const fs::path& dest) {
  const std::string& d = dest.native();
  std::lock_guard lock(mutex_);
  if (dests_.empty()) return false;
  for (std::size_t slash = d.find('/', 1); slash != std::string::npos; slash = d.find('/', slash + 1))
    if (dests_.count(d.substr(0, slash))) return true;
  if (dests_.count(d)) return true;
  auto below = dests_.lower_bound(d + '/');
  return below != dests_.end() && below->starts_with(d + '/');
}

InstallStatus BatchCloser::wait_all() {
  std::unique_lock lock(mutex_);
  ++waiting_;
  wake_.notify_one();
  settled_cv_.wait(lock, [this] { return settled_ == handed_; });
  --waiting_;
  if (error_) return Err{*error_};
  return Ok{};
}

bool BatchCloser::batch_ready() const {
  return quit_ || waiting_ > 0 || jobs_.size() >= BATCH_FILES || jobs_bytes_ >= BATCH_BYTES ||
         (!jobs_.empty() && std::chrono::steady_clock::now() - oldest_ >= LINGER);
}

std::vector<bool> BatchCloser::flush_file_systems(const std::vector<Job>& batch) {
  std::vector<bool> flushed(batch.size(), false);
  std::map<dev_t, std::vector<std::size_t>> by_device;  // the files of each file system
  for (std::size_t i = 0; i < batch.size(); ++i)
    if (auto st = file_status(batch[i].fd.get())) by_device[st->st_dev].push_back(i);
  for (const auto& [device, files] : by_device)
    if (files.size() > 1 && sync_file_system(batch[files.front()].fd.get()))
      for (const std::size_t i : files) flushed[i] = true;
  return flushed;
}

std::optional<InstallError> BatchCloser::close_batch(std::vector<Job>& batch, bool given_up) {
  const std::vector<bool> flushed = given_up ? std::vector<bool>(batch.size(), false) : flush_file_systems(batch);
  std::optional<InstallError> error;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    Job& job = batch[i];
    if (!given_up && !error) {
      Status<int> closed = flushed[i] ? Status<int>(Ok{}) : sync_file(job.fd.get());
      if (closed) closed = close_file(job.fd);
      if (!closed) {
        error = InstallError::from_errno(closed.error());
      } else if (auto moved = rename_file(job.partial, job.dest); !moved) {
        error = InstallError::from_errno(moved.error());  // the complete ".partial" file stays
        continue;
      } else {
        continue;
      }
    }
    job.fd.reset();
    (void)remove_file(job.partial);  // best effort: a leftover is replaced by the next run
  }
  return error;
}

void BatchCloser::loop() {
  std::unique_lock lock(mutex_);
  std::vector<Job> batch;
  while (true) {
    if (jobs_.empty()) wake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
    else wake_.wait_until(lock, oldest_ + LINGER, [this] { return batch_ready(); });
    if (jobs_.empty()) {
      if (quit_) return;
      continue;
    }
    if (!batch_ready()) continue;
    batch.clear();
    for (Job& job : jobs_) batch.push_back(std::move(job));
    jobs_.clear();
    jobs_bytes_ = 0;
    const bool given_up = error_.has_value();
    lock.unlock();
    auto error = close_batch(batch, given_up);
    lock.lock();
    if (error) {
      error_ = std::move(error);
      failed_.store(true, std::memory_order_release);
    }
    for (const Job& job : batch) dests_.erase(dests_.find(job.dest.native()));
    settled_ += batch.size();
    settled_cv_.notify_all();
  }
}

}  // namespace nuvrek
