#pragma once
// Moving downloaded files into place on a thread of its own, flushed in batches.
//
//   BatchCloser closer;
//   closer.hand_over(std::move(fd), dest + ".partial", dest, size);  // may block while many wait
//   if (auto st = closer.wait_all(); !st) ...                        // blocks until all are in place
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/posix_file.hpp"
#include "install/error.hpp"

namespace nuvrek {

// Files whose bytes are all written, on their way into place: a thread of its own flushes
// them to disk and renames them in the order they were handed over, each only after its own
// file's flush, while the next files download. Files are flushed in batches: a batch starts
// when enough files wait, when the oldest has waited a moment, or when the caller waits for
// them. A batch of several files gets one flush of the file system (one journal commit for
// all of them, as `sync` makes), since a flush a file makes the journal commit and hold up
// every file creation meanwhile; a batch that spans file systems (through a folder link to
// another disk) gets one such flush for each of them, and a file alone on its file system in
// the batch its own flush. When a flush of a file system reports a failure, each of its files'
// own flush finds whose it is. After the first failure no later file is moved into place (its
// ".partial" file is deleted), so the folder ends as if the files had been closed one after
// another on the caller's thread.
class BatchCloser {
 public:
  BatchCloser();
  // Lets every file handed over finish first.
  ~BatchCloser();
  BatchCloser(const BatchCloser&) = delete;
  BatchCloser& operator=(const BatchCloser&) = delete;

  // Hands over a complete ".partial" file, open for writing, of `size` bytes; blocks while
  // many are on the way (each holds its descriptor).
  void hand_over(Fd fd, std::filesystem::path partial, std::filesystem::path dest, std::uint64_t size);
  // Whether a file failed its flush or rename (then nothing more is moved into place).
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  // Whether a file on the way goes to `dest`, to a folder above it or to a place inside it.
  bool touches(const std::filesystem::path& dest);
  // Blocks until every file handed over is in place or given up; the first failure.
  InstallStatus wait_all();

 private:
  // Files on the way at most, each holding its descriptor.
  static constexpr std::uint64_t MAX_PENDING = 256;
  // A batch starts at this many files or bytes, or once its oldest file has waited LINGER.
  static constexpr std::size_t BATCH_FILES = 128;
  static constexpr std::uint64_t BATCH_BYTES = 64 << 20;
  static constexpr auto LINGER = std::chrono::milliseconds(50);
  struct Job {
    Fd fd;
    std::filesystem::path partial, dest;
  };
  bool batch_ready() const;
  // Flushes each file system that holds several files of the batch; which files that covers.
  static std::vector<bool> flush_file_systems(const std::vector<Job>& batch);
  // Flushes and moves one batch, in order; the first failure.
  static std::optional<InstallError> close_batch(std::vector<Job>& batch, bool given_up);
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_, settled_cv_;
  std::deque<Job> jobs_;
  std::multiset<std::string> dests_;  // destinations of the files on the way
  std::uint64_t handed_ = 0, settled_ = 0, jobs_bytes_ = 0;
  std::chrono::steady_clock::time_point oldest_;  // when the oldest waiting job came
  int waiting_ = 0;                               // callers waiting for the jobs
  std::optional<InstallError> error_;
  std::atomic<bool> failed_{false};
  bool quit_ = false;
  std::thread thread_;  // last: starts after the members it uses
};

}  // namespace nuvrek
