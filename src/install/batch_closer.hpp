#pragma once
// Moving downloaded files into place on a thread of its own, flushed in batches.
//
//   BatchCloser closer;
//   closer.hand_over(std::move(fd), dest + ".partial", dest, size);      // a file written here
//   closer.hand_over_bytes(std::move(bytes), dest + ".partial", dest);  // a small file it writes
//   if (auto st = closer.wait_all(); !st) ...  // blocks until all are in place
//
// Both hand-overs block while much is on the way.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/posix_file.hpp"
#include "install/error.hpp"

namespace nuvrek {

// Files whose bytes are all known, on their way into place: a thread of its own makes the
// small ones from the bytes handed over (a new ".partial" file each), flushes the files to
// disk and renames them in the order they were handed over, each only after its own file's
// flush, while the next files download. Files are flushed in batches: a batch starts when
// enough files or bytes wait, when the oldest has waited a moment, or when the caller waits
// for them. A batch of several files gets one flush of the file system (one journal commit for
// all of them, as `sync` makes), since a flush a file makes the journal commit and hold up
// every file creation meanwhile; a batch that spans file systems (through a folder link to
// another disk) gets one such flush for each of them, and a file alone on its file system in
// the batch its own flush. When a flush of a file system reports a failure, each of its files'
// own flush finds whose it is. After the first failure no later file is moved into place (its
// ".partial" file is deleted), so the folder ends as if the files had been written and closed
// one after another on the caller's thread.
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
  // Hands over the bytes of a file to make as a new ".partial" file, never through a link (one
  // of that name left by an earlier run is removed first); blocks while many bytes wait.
  void hand_over_bytes(std::string bytes, std::filesystem::path partial, std::filesystem::path dest);
  // Whether a file failed its writing, flush or rename (then nothing more is moved into place).
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  // Blocks until every file handed over is in place or given up; the first failure.
  InstallStatus wait_all();

 private:
  // Files on the way at most that hold a descriptor from their hand-over on, and files a batch
  // makes at most: together they bound the descriptors open.
  static constexpr std::uint64_t MAX_PENDING_OPEN = 128;
  static constexpr std::size_t MAX_BATCH = 384;
  // Bytes handed over and not yet written at most.
  static constexpr std::uint64_t MAX_HELD_BYTES = 16 << 20;
  // A batch starts at this many files or bytes, or once its oldest file has waited LINGER.
  static constexpr std::size_t BATCH_FILES = 128;
  static constexpr std::uint64_t BATCH_BYTES = 64 << 20;
  static constexpr auto LINGER = std::chrono::milliseconds(50);
  struct Job {
    Fd fd;              // the file written by the caller; none for bytes still to write
    std::string bytes;  // the bytes to write
    std::filesystem::path partial, dest;
    std::uint64_t size = 0;
  };
  // Takes a job into the queue; the lock is held.
  void enqueue(std::unique_lock<std::mutex>& lock, Job job);
  // Blocks, with the batch started, until `room` holds; the lock is held.
  template <typename Room>
  void wait_for_room(std::unique_lock<std::mutex>& lock, Room room);
  bool batch_ready() const;
  // Makes the files of the batch that come as bytes, in order, up to the first failure: how
  // many files from the front are complete, and the failure.
  static std::size_t make_files(std::vector<Job>& batch, std::optional<InstallError>& error);
  // Flushes each file system that holds several of the first `count` files of the batch;
  // which files that covers.
  static std::vector<bool> flush_file_systems(const std::vector<Job>& batch, std::size_t count);
  // Writes, flushes and moves one batch, in order; the first failure.
  std::optional<InstallError> close_batch(std::vector<Job>& batch, bool given_up);
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_, settled_cv_;
  std::deque<Job> jobs_;
  std::uint64_t handed_ = 0, settled_ = 0, jobs_bytes_ = 0;
  std::uint64_t pending_open_ = 0;                // jobs handed over with a descriptor, not yet settled
  std::uint64_t held_bytes_ = 0;                  // bytes handed over, not yet written
  std::chrono::steady_clock::time_point oldest_;  // when the oldest waiting job came
  int waiting_ = 0;                               // callers waiting for the jobs
  std::optional<InstallError> error_;
  std::atomic<bool> failed_{false};
  bool quit_ = false;
  std::thread thread_;  // last: starts after the members it uses
};

}  // namespace nuvrek
