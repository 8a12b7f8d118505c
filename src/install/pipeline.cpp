#include "install/pipeline.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/posix_file.hpp"
#include "common/sha256.hpp"
#include "install/state.hpp"

namespace nuvrek {
namespace fs = std::filesystem;

namespace {

std::error_code last_os_error() { return std::error_code(errno, std::system_category()); }

// A thread that runs the jobs handed to it, in order. Jobs are counted as they settle (run, or
// dropped by cancel()), so that the n-th job handed over is settled once settled() > n.
class Worker {
 public:
  Worker() : thread_([this] { loop(); }) {}
  // Drops what is queued; waits only for the job that runs.
  ~Worker() {
    {
      std::lock_guard lock(mutex_);
      drop_queued();
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void run(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      ++handed_;
    }
    cv_.notify_all();
  }
  std::uint64_t settled() {
    std::lock_guard lock(mutex_);
    return settled_;
  }
  void wait_settled(std::uint64_t count) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return settled_ >= count; });
  }
  // Waits until every job handed over has run.
  void wait_all() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return settled_ == handed_; });
  }
  // Drops the queued jobs and waits for the one that runs.
  void cancel() {
    std::unique_lock lock(mutex_);
    drop_queued();
    cv_.wait(lock, [&] { return settled_ == handed_; });
  }

 private:
  void drop_queued() {
    settled_ += jobs_.size();
    jobs_.clear();
  }
  void loop() {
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
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::uint64_t handed_ = 0, settled_ = 0;
  bool quit_ = false;
  std::thread thread_;  // last: starts after the members it uses
};

// One chunk held in memory, in blocks that never move once written, so that other threads
// may read what has arrived while more arrives.
class ChunkBytes {
 public:
  static constexpr std::size_t BLOCK = 256 << 10;
  void clear() { size_ = 0; }
  std::size_t size() const { return size_; }
  void append(const char* p, std::size_t n) {
    while (n > 0) {
      const std::size_t index = size_ / BLOCK, offset = size_ % BLOCK;
      // Left uninitialised: every byte is written before it is read. Blocks stay for later chunks.
      if (index == blocks_.size()) blocks_.push_back(std::unique_ptr<char[]>(new char[BLOCK]));
      const std::size_t take = std::min(n, BLOCK - offset);
      std::memcpy(blocks_[index].get() + offset, p, take);
      size_ += take;
      p += take;
      n -= take;
    }
  }
  // The stored bytes from `offset` (a multiple of BLOCK) to the end of its block.
  const char* block_at(std::size_t offset) const { return blocks_[offset / BLOCK].get(); }
  // The stored bytes as ranges, in order.
  std::vector<iovec> ranges() const {
    std::vector<iovec> out;
    for (std::size_t at = 0; at < size_; at += BLOCK)
      out.push_back({blocks_[at / BLOCK].get(), std::min(BLOCK, size_ - at)});
    return out;
  }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t size_ = 0;
};

// A SHA-256 computed on a thread of its own over ranges handed to it in order while more
// bytes arrive; the last range is hashed on the caller's thread once the queued ones are done,
// so that a small chunk never waits for the thread at all.
class ChunkHasher {
 public:
  // Drops what is queued, waits for the range being hashed, and starts a new digest.
  void reset() {
    worker_.cancel();
    sha_.reset();
  }
  // The range must stay valid until finish() or reset() returns.
  void add(const char* p, std::size_t n) {
    worker_.run([this, p, n] { sha_.update(p, n); });
  }
  // Adds the last range (p, n) after the queued ones; the digest in hex.
  std::string finish(const char* p, std::size_t n) {
    worker_.wait_all();
    if (n > 0) sha_.update(p, n);
    return sha_.hex();
  }

 private:
  Sha256 sha_;
  Worker worker_;  // last: stops before the digest it feeds goes
};

bool write_ranges(int fd, std::vector<iovec> ranges) {
  std::size_t first = 0;
  while (first < ranges.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(ranges.size() - first, IOV_MAX));
    ssize_t w = ::writev(fd, ranges.data() + first, count);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    while (first < ranges.size() && static_cast<std::size_t>(w) >= ranges[first].iov_len) {
      w -= static_cast<ssize_t>(ranges[first].iov_len);
      ++first;
    }
    if (w > 0) {
      ranges[first].iov_base = static_cast<char*>(ranges[first].iov_base) + w;
      ranges[first].iov_len -= static_cast<std::size_t>(w);
    }
  }
  return true;
}

// Adds chunks of one file to the file's digest and writes them, in order, each on a thread
// of its own, so that the next chunks are received while earlier ones are hashed and written.
// Chunks are numbered in the order they are handed over, over the writer's whole life.
class FileWriter {
 public:
  // A new file; every chunk handed over before must be done.
  void start(int fd, Sha256* digest) {
    fd_ = fd;
    digest_ = digest;
    offset_ = 0;
    std::lock_guard lock(error_mutex_);
    error_.reset();
  }
  // Hands over a chunk; the writer reads it until done() says so. Its number.
  std::uint64_t submit(const ChunkBytes* chunk) {
    const std::uint64_t number = submitted_++;
    hasher_.run([this, chunk] {
      for (const auto& r : chunk->ranges()) digest_->update(r.iov_base, r.iov_len);
    });
    writer_.run([this, chunk, number] {
      if (failed()) return;  // the file is abandoned at its first failed write
      if (!write_ranges(fd_, chunk->ranges())) {
        const std::error_code err = last_os_error();
        std::lock_guard lock(error_mutex_);
        error_ = std::pair(number, err);
        return;
      }
      // Start writing back to disk now, so the flush before the rename has little left.
      ::sync_file_range(fd_, offset_, static_cast<off_t>(chunk->size()), SYNC_FILE_RANGE_WRITE);
      offset_ += static_cast<off_t>(chunk->size());
    });
    return number;
  }
  bool done(std::uint64_t number) { return hasher_.settled() > number && writer_.settled() > number; }
  void wait(std::uint64_t number) {
    hasher_.wait_settled(number + 1);
    writer_.wait_settled(number + 1);
  }
  // Once chunk `number` is done: the error of its write, if it failed.
  std::optional<std::error_code> error_of(std::uint64_t number) {
    std::lock_guard lock(error_mutex_);
    if (error_ && error_->first == number) return error_->second;
    return std::nullopt;
  }

 private:
  int fd_ = -1;
  off_t offset_ = 0;
  Sha256* digest_ = nullptr;
  bool failed() {
    std::lock_guard lock(error_mutex_);
    return error_.has_value();
  }
  std::uint64_t submitted_ = 0;
  std::mutex error_mutex_;
  std::optional<std::pair<std::uint64_t, std::error_code>> error_;  // set by the writer thread
  Worker hasher_, writer_;
};

// Receives one chunk: holds its bytes, has them hashed a block at a time as they arrive, and
// stops reading once they exceed what the file has left (plus one, so an overrun is seen).
class ChunkSink final : public BodySink {
 public:
  explicit ChunkSink(ChunkHasher& hasher) : hasher_(hasher) {}
  ChunkBytes bytes;
  std::uint64_t limit = 0;
  bool overrun = false;
  void begin() override {
    hasher_.reset();
    bytes.clear();
    handed_ = 0;
    overrun = false;
  }
  bool data(const char* p, std::size_t n) override {
    if (bytes.size() + n > limit) {
      overrun = true;
      return false;
    }
    bytes.append(p, n);
    for (; handed_ + ChunkBytes::BLOCK <= bytes.size(); handed_ += ChunkBytes::BLOCK)
      hasher_.add(bytes.block_at(handed_), ChunkBytes::BLOCK);
    return true;
  }
  // The SHA-256 of the whole chunk in hex, once it has arrived.
  std::string digest() {
    const std::size_t tail = bytes.size() - handed_;
    const char* p = tail > 0 ? bytes.block_at(handed_) : nullptr;
    handed_ = bytes.size();
    return hasher_.finish(p, tail);
  }

 private:
  ChunkHasher& hasher_;
  std::size_t handed_ = 0;
};

// Files whose bytes are all written, on their way into place: a thread of its own flushes
// them to disk and renames them in the order they were handed over, each only after its own
// file's flush, while the next files download. Files are flushed in batches: a batch starts
// when enough files wait, when the oldest has waited a moment, or when the caller waits for
// them. A batch of several files gets one flush of the file system (one journal commit for
// all of them, as `sync` makes), since a flush a file makes the journal commit and hold up
// every file creation meanwhile; when that flush reports a failure, each file's own flush
// finds whose it is. After the first failure no later file is moved into place (its
// ".partial" file is deleted), so the folder ends as if the files had been closed one after
// another on the caller's thread.
class Closer {
 public:
  Closer() : thread_([this] { loop(); }) {}
  // Lets every file handed over finish first.
  ~Closer() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  // Hands over a complete ".partial" file, open for writing, of `size` bytes; waits while
  // many are on the way (each holds its descriptor).
  void hand_over(Fd fd, fs::path partial, fs::path dest, std::uint64_t size) {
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
  // Whether a file failed its flush or rename (then nothing more is moved into place).
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  // Whether a file on the way goes to `dest`, to a folder above it or to a place inside it.
  bool touches(const fs::path& dest) {
    const std::string& d = dest.native();
    std::lock_guard lock(mutex_);
    if (dests_.empty()) return false;
    for (std::size_t slash = d.find('/', 1); slash != std::string::npos; slash = d.find('/', slash + 1))
      if (dests_.count(d.substr(0, slash))) return true;
    if (dests_.count(d)) return true;
    auto below = dests_.lower_bound(d + '/');
    return below != dests_.end() && below->starts_with(d + '/');
  }
  // Waits until every file handed over is in place or given up; the first failure.
  InstallStatus wait_all() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    wake_.notify_one();
    settled_cv_.wait(lock, [this] { return settled_ == handed_; });
    --waiting_;
    if (error_) return Err{*error_};
    return Ok{};
  }

 private:
  // Files on the way at most, each holding its descriptor.
  static constexpr std::uint64_t MAX_PENDING = 256;
  // A batch starts at this many files or bytes, or once its oldest file has waited LINGER.
  static constexpr std::size_t BATCH_FILES = 128;
  static constexpr std::uint64_t BATCH_BYTES = 64 << 20;
  static constexpr auto LINGER = std::chrono::milliseconds(50);
  bool batch_ready() const {
    return quit_ || waiting_ > 0 || jobs_.size() >= BATCH_FILES || jobs_bytes_ >= BATCH_BYTES ||
           (!jobs_.empty() && std::chrono::steady_clock::now() - oldest_ >= LINGER);
  }
  struct Job {
    Fd fd;
    fs::path partial, dest;
  };
  // Flushes and moves one batch, in order; the first failure.
  static std::optional<InstallError> close_batch(std::vector<Job>& batch, bool given_up) {
    const bool flushed = !given_up && batch.size() > 1 && ::syncfs(batch.front().fd.get()) == 0;
    std::optional<InstallError> error;
    for (Job& job : batch) {
      if (!given_up && !error) {
        if ((!flushed && ::fsync(job.fd.get()) != 0) || ::close(job.fd.release()) != 0) {
          error = InstallError::from_io(last_os_error());
        } else if (std::error_code ec; fs::rename(job.partial, job.dest, ec), ec) {
          error = InstallError::from_io(ec);  // the complete ".partial" file stays
          continue;
        } else {
          continue;
        }
      }
      job.fd.reset();
      ::unlink(job.partial.c_str());
    }
    return error;
  }
  void loop() {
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

struct Run {
  Run(CdnFetch& c, const ProgressCallback& p) : cdn(c), progress(p) {}
  CdnFetch& cdn;
  const ProgressCallback& progress;
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  // Chunks received and not yet written; the threads read the sinks' bytes, so they are
  // declared after them and stop first.
  static constexpr std::size_t SINKS = 4;
  ChunkSink sinks[SINKS] = {ChunkSink(chunk_hasher), ChunkSink(chunk_hasher), ChunkSink(chunk_hasher),
                            ChunkSink(chunk_hasher)};
  ChunkHasher chunk_hasher;
  FileWriter writer;
  Closer closer;
};

// Files from this size on are written back as they are written.
constexpr std::size_t EARLY_WRITE_BACK = 1 << 20;

// Stands for a download given up because an earlier file failed to get into place; the
// caller reports that file's failure instead.
InstallError given_up() { return InstallError::from_errno(ECANCELED); }

// Downloads one file into its ".partial" file, checking every chunk, the length and the
// digest. The file, complete and open, is for the caller to flush and move into place.
// The ".partial" file is always a new one: one left from an earlier run (a file, or a link that
// would lead the writes out of the install folder) is removed first, and the new one is made
// only where no file of its name exists and never through a link. Links to folders above it,
// such as a folder of the game that the player keeps elsewhere, are followed as usual.
InstallResult<Fd> download_file(Run& run, const fs::path& partial, const FileEntry& entry) {
  ::unlink(partial.c_str());  // nothing there is the usual case; any other failure shows below
  Fd fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return Err{InstallError::from_io(last_os_error())};

  // A file of one chunk: its digest is the chunk's, checked against the chunk's id, and its
  // bytes are written here at once (handing them to the writer threads would only add waits).
  if (entry.chunks.size() == 1) {
    if (run.closer.failed()) return Err{given_up()};
    const std::string& id = entry.chunks.front();
    ChunkSink& sink = run.sinks[0];
    sink.limit = entry.size == UINT64_MAX ? entry.size : entry.size + 1;
    auto got = run.cdn.get_into("games/chunks/" + id, sink);
    if (!got) return Err{std::move(got).error()};
    if (!*got || sink.overrun) return Err{InstallError::corrupt(entry.path)};
    if (sink.digest() != id) return Err{InstallError::corrupt(entry.path)};
    if (sink.bytes.size() > entry.size) return Err{InstallError::corrupt(entry.path)};
    if (!write_ranges(fd.get(), sink.bytes.ranges())) return Err{InstallError::from_io(last_os_error())};
    // Start writing a big file back now, so its flush has little left; small ones are left for
    // the closing thread's flush of the whole batch.
    if (sink.bytes.size() >= EARLY_WRITE_BACK) ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    run.done += sink.bytes.size();
    run.progress(run.done, run.total);
    if (sink.bytes.size() != entry.size) return Err{InstallError::corrupt(entry.path)};
    if (id != entry.sha256) return Err{InstallError::corrupt(entry.path)};
    return fd;
  }

  Sha256 digest;
  run.writer.start(fd.get(), &digest);
  std::uint64_t written = 0;
  struct Pending {
    std::uint64_t number, length;
  };
  std::deque<Pending> pending;  // handed to the writer, not yet counted, in order

  // Counts the chunks whose writing is done, in order (all of them when `all`): a failed
  // write ends the file with its error, the others are reported as progress.
  auto collect = [&](bool all) -> InstallStatus {
    while (!pending.empty()) {
      const Pending p = pending.front();
      if (all) run.writer.wait(p.number);
      else if (!run.writer.done(p.number)) break;
      pending.pop_front();
      if (auto err = run.writer.error_of(p.number)) {
        for (const Pending& later : pending) run.writer.wait(later.number);  // they read `digest`
        pending.clear();
        return Err{InstallError::from_io(*err)};
      }
      run.done += p.length;
      run.progress(run.done, run.total);
    }
    return Ok{};
  };
  // Every earlier chunk is settled first: a failure of its write comes before this one.
  auto failed = [&](InstallError error) -> InstallResult<Fd> {
    if (auto st = collect(true); !st) return Err{std::move(st).error()};
    return Err{std::move(error)};
  };

  for (std::size_t i = 0; i < entry.chunks.size(); ++i) {
    const std::string& id = entry.chunks[i];
    // This chunk's sink is free once the chunk it held last (the oldest pending) is done.
    if (pending.size() >= Run::SINKS) run.writer.wait(pending.front().number);
    if (auto st = collect(false); !st) return Err{std::move(st).error()};
    if (run.closer.failed()) return failed(given_up());
    ChunkSink& sink = run.sinks[i % Run::SINKS];
    const std::uint64_t left = entry.size - written;
    sink.limit = left == UINT64_MAX ? left : left + 1;
    auto got = run.cdn.get_into("games/chunks/" + id, sink);
    if (!got) return failed(std::move(got).error());
    if (!*got || sink.overrun) return failed(InstallError::corrupt(entry.path));
    if (sink.digest() != id) return failed(InstallError::corrupt(entry.path));
    written += sink.bytes.size();
    if (written > entry.size) return failed(InstallError::corrupt(entry.path));
    pending.push_back({run.writer.submit(&sink.bytes), sink.bytes.size()});
  }
  if (auto st = collect(true); !st) return Err{std::move(st).error()};
  if (written != entry.size) return Err{InstallError::corrupt(entry.path)};
  if (digest.hex() != entry.sha256) return Err{InstallError::corrupt(entry.path)};
  return fd;
}

}  // namespace

InstallResult<fs::path> safe_join(const fs::path& folder, std::string_view path) {
  auto refused = [&] { return Err{InstallError::bad_manifest("unsafe path " + std::string(path))}; };
  // A NUL would cut the name short in every system call, so it can name no file of its own.
  if (path.empty() || path.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return refused();
  fs::path out = folder;
  std::string_view rest = path;
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    if (piece.empty() || piece == "." || piece == "..") return refused();
    out /= fs::path(std::string(piece));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

bool file_matches(const fs::path& dest, const FileEntry& entry) {
  struct stat st;
  if (::stat(dest.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != entry.size)
    return false;
  Fd fd(::open(dest.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<char> buffer(1 << 20);
  Sha256 digest;
  while (true) {
    const ssize_t n = read_some(fd.get(), buffer.data(), buffer.size());
    if (n < 0) return false;
    if (n == 0) break;
    digest.update(buffer.data(), static_cast<std::size_t>(n));
  }
  return digest.hex() == entry.sha256;
}

InstallStatus install_files(CdnFetch& cdn, const Manifest& manifest, const fs::path& folder,
                            const ProgressCallback& progress) {
  std::vector<std::pair<const FileEntry*, fs::path>> plan;
  plan.reserve(manifest.files.size());
  for (const auto& entry : manifest.files) {
    auto dest = safe_join(folder, entry.path);
    if (!dest) return Err{std::move(dest).error()};
    plan.emplace_back(&entry, std::move(*dest));
  }

  Run run{cdn, progress};
  for (const auto& entry : manifest.files) run.total += entry.size;
  progress(0, run.total);

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Err{InstallError::from_io(ec)};
  ::unlink((folder / INSTALL_STATE_FILE).c_str());

  // A failure of a file on its way into place comes first: it happened earlier in the plan.
  auto ended = [&](InstallError error) -> InstallStatus {
    if (auto st = run.closer.wait_all(); !st) return st;
    return Err{std::move(error)};
  };
  fs::path made_folder;
  for (const auto& [entry, dest] : plan) {
    if (run.closer.failed()) return run.closer.wait_all();
    // A file still on its way to this place, or to a folder above or below it, gets there first.
    if (run.closer.touches(dest))
      if (auto st = run.closer.wait_all(); !st) return st;
    if (file_matches(dest, *entry)) {
      run.done += entry->size;
      progress(run.done, run.total);
      continue;
    }
    // Files of one folder tend to follow each other: its creation is asked for once.
    if (dest.parent_path() != made_folder) {
      fs::create_directories(dest.parent_path(), ec);
      if (ec) return ended(InstallError::from_io(ec));
      made_folder = dest.parent_path();
    }
    fs::path partial = dest;
    partial += ".partial";
    auto fd = download_file(run, partial, *entry);
    if (!fd) {
      ::unlink(partial.c_str());
      return ended(std::move(fd).error());
    }
    run.closer.hand_over(std::move(*fd), std::move(partial), dest, entry->size);
  }
  // The install-state file only once every file is flushed and in place.
  if (auto st = run.closer.wait_all(); !st) return st;
  return write_install_state(folder, manifest);
}

}  // namespace nuvrek
