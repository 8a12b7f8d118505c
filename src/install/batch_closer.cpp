/*
 * Passes files from the downloading threads through one queue to a worker thread that puts them in
 * place. The hand-overs wait for room and enqueue a job; loop takes a batch and close_batch
 * writes, flushes and renames it. mutex_ guards the queue and counters but is released during the
 * disk work, so callers can keep queueing. wake_ signals the worker, settled_cv_ the blocked
 * callers.
 */
#include "install/batch_closer.hpp"

#include <map>
#include <utility>

namespace nuvrek {
namespace fs = std::filesystem;

BatchCloser::BatchCloser() : thread_([this] { loop(); }) {}

BatchCloser::~BatchCloser() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so the worker cannot miss it between its check and its sleep. It also
    // makes batch_ready true, so the queue is drained before loop returns.
    quit_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

template <typename Room>
void BatchCloser::wait_for_room(std::unique_lock<std::mutex>& lock, Room room) {
  if (room()) return;
  // A blocked caller counts as a reason to start a batch at once; otherwise it could wait for room
  // that only a batch would free.
  ++waiting_;
  wake_.notify_one();
  settled_cv_.wait(lock, room);
  --waiting_;
}

void BatchCloser::enqueue(std::unique_lock<std::mutex>& lock, Job job) {
  if (jobs_.empty()) oldest_ = std::chrono::steady_clock::now();
  jobs_bytes_ += job.size;
  jobs_.push_back(std::move(job));
  ++handed_;
  const bool start = batch_ready();
  lock.unlock();
  if (start) wake_.notify_one();
}

void BatchCloser::hand_over(Fd fd, fs::path partial, fs::path dest, std::uint64_t size) {
  std::unique_lock lock(mutex_);
  wait_for_room(lock, [this] { return pending_open_ < MAX_PENDING_OPEN; });
  ++pending_open_;
  enqueue(lock, Job{std::move(fd), {}, std::move(partial), std::move(dest), size});
}

void BatchCloser::hand_over_bytes(std::string bytes, fs::path partial, fs::path dest) {
  const std::uint64_t size = bytes.size();
  std::unique_lock lock(mutex_);
  // One file bigger than the whole allowance still goes, alone.
  wait_for_room(lock, [&] { return held_bytes_ == 0 || held_bytes_ + size <= MAX_HELD_BYTES; });
  held_bytes_ += size;
  enqueue(lock, Job{Fd(), std::move(bytes), std::move(partial), std::move(dest), size});
}

InstallStatus BatchCloser::wait_all() {
  std::unique_lock lock(mutex_);
  // Files that were given up count as settled too, so this returns after a failure as well.
  wait_for_room(lock, [this] { return settled_ == handed_; });
  if (error_) return Err{*error_};
  return Ok{};
}

bool BatchCloser::batch_ready() const {
  return quit_ || waiting_ > 0 || jobs_.size() >= BATCH_FILES || jobs_bytes_ >= BATCH_BYTES ||
         held_bytes_ >= MAX_HELD_BYTES / 2 || (!jobs_.empty() && std::chrono::steady_clock::now() - oldest_ >= LINGER);
}

std::size_t BatchCloser::make_files(std::vector<Job>& batch, std::optional<InstallError>& error) {
  for (std::size_t i = 0; i < batch.size(); ++i) {
    Job& job = batch[i];
    if (job.fd.valid()) continue;
    auto made = create_new_file(job.partial, 0644);
    Status<int> written = made ? write_all(made->get(), job.bytes) : Status<int>(Err{made.error()});
    if (!written) {
      error = InstallError::from_errno(written.error());
      // The index doubles as the count of complete files before it. Files behind it are not
      // complete for this batch, even those the caller wrote.
      return i;
    }
    job.fd = std::move(*made);
  }
  return batch.size();
}

std::vector<bool> BatchCloser::flush_file_systems(const std::vector<Job>& batch, std::size_t count) {
  // A file stays false when its status cannot be read, when it is alone on its device, or when the
  // shared flush fails; close_batch then flushes it by itself. Four files on one disk and one on
  // another give one shared flush and one single flush.
  std::vector<bool> flushed(batch.size(), false);
  std::map<dev_t, std::vector<std::size_t>> by_device;  // the files of each file system
  for (std::size_t i = 0; i < count; ++i)
    if (auto st = file_status(batch[i].fd.get())) by_device[st->st_dev].push_back(i);
  for (const auto& [device, files] : by_device)
    if (files.size() > 1 && sync_file_system(batch[files.front()].fd.get()))
      for (const std::size_t i : files) flushed[i] = true;
  return flushed;
}

std::optional<InstallError> BatchCloser::close_batch(std::vector<Job>& batch, bool given_up) {
  std::optional<InstallError> make_error;
  const std::size_t complete = given_up ? 0 : make_files(batch, make_error);
  // The bytes are written (or never will be): the caller may hand over more.
  std::uint64_t held = 0;
  for (Job& job : batch) {
    held += job.bytes.size();
    // Swapping with an empty string frees the memory, where clear() could keep the capacity
    // through the flush.
    std::string().swap(job.bytes);
  }
  {
    std::lock_guard lock(mutex_);
    held_bytes_ -= held;
  }
  settled_cv_.notify_all();
  const std::vector<bool> flushed = flush_file_systems(batch, complete);
  std::optional<InstallError> error;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    Job& job = batch[i];
    if (i < complete && !error) {
      Status<int> closed = flushed[i] ? Status<int>(Ok{}) : sync_file(job.fd.get());
      // The flush and the checked close both precede the rename, so dest does not name a file
      // whose bytes failed to reach the disk.
      if (closed) closed = close_file(job.fd);
      if (!closed) {
        error = InstallError::from_errno(closed.error());
      } else if (auto moved = rename_file(job.partial, job.dest); !moved) {
        error = InstallError::from_errno(moved.error());  // the complete ".partial" file stays
        continue;
      } else {
        continue;
      }
    } else if (i == complete && !error) {
      // A file that failed earlier in the order has already set error, and then make_error is
      // dropped: the first failure in hand-over order is reported. For a batch given up from the
      // start there is none, and its files are just deleted.
      error = std::exchange(make_error, std::nullopt);  // the file that could not be made, if any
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
    // The oldest files first; those left wait no longer than they have.
    batch.clear();
    std::uint64_t open = 0;
    while (!jobs_.empty() && batch.size() < MAX_BATCH) {
      // Counted before make_files gives the byte jobs descriptors of their own, since only
      // hand_over raised pending_open_.
      open += jobs_.front().fd.valid();
      jobs_bytes_ -= jobs_.front().size;
      batch.push_back(std::move(jobs_.front()));
      jobs_.pop_front();
    }
    const bool given_up = error_.has_value();
    lock.unlock();
    auto error = close_batch(batch, given_up);
    lock.lock();
    // Once error_ is set, later batches are given up and return no error, so the first failure is
    // the one wait_all reports.
    if (error) {
      error_ = std::move(error);
      failed_.store(true, std::memory_order_release);
    }
    pending_open_ -= open;
    settled_ += batch.size();
    settled_cv_.notify_all();
  }
}

}  // namespace nuvrek
