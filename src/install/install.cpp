#include "install/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "common/encoding.hpp"
#include "net/http.hpp"
#include "json/strict.hpp"
#include "common/minisign.hpp"
#include "common/sha256.hpp"

namespace nuvrek {
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// InstallError

InstallError InstallError::from_io(const std::error_code& ec) {
  return disk(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
}

std::string InstallError::display() const {
  switch (kind_) {
    case Kind::BadSignature:
    case Kind::BadManifest:
      return "The download couldn't be verified. Try again later.";
    case Kind::Corrupt:
      return "Part of the download was damaged. Try again.";
    case Kind::Network:
      return "Couldn't reach the download server. Check your connection and try again.";
    case Kind::Disk:
      return "Couldn't write to the install folder: " + text_;
  }
  return {};
}

namespace {

std::error_code last_os_error() { return std::error_code(errno, std::system_category()); }

}  // namespace

std::string InstallError::debug() const {
  switch (kind_) {
    case Kind::BadSignature: return "BadSignature";
    case Kind::BadManifest: return "BadManifest(" + debug_quoted(text_) + ")";
    case Kind::Corrupt: return "Corrupt(" + debug_quoted(text_) + ")";
    case Kind::Network: return "Network(" + debug_quoted(text_) + ")";
    case Kind::Disk: return "Disk(" + debug_quoted(text_) + ")";
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Content host

namespace {

class StringSink final : public BodySink {
 public:
  std::string body;
  void begin() override { body.clear(); }
  bool data(const char* bytes, std::size_t size) override {
    body.append(bytes, size);
    return true;
  }
};

// Bytes of an error answer that are read (and dropped) to keep its connection usable.
constexpr std::size_t ERROR_BODY_LIMIT = 64 * 1024;

}  // namespace

InstallResult<bool> CdnFetch::get_into(std::string_view path, BodySink& sink) {
  auto body = get(path);
  if (!body) return Err{std::move(body).error()};
  sink.begin();
  return sink.data(body->data(), body->size());
}

Sleep real_sleep() {
  return [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

CdnClient::CdnClient(std::string base, Sleep sleep)
    : base_(std::move(base)), sleep_(std::move(sleep)), client_(std::make_unique<http::Client>()) {}

CdnClient::~CdnClient() = default;

std::string CdnClient::url(std::string_view path) const {
  std::string_view base = base_;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string out(base);
  out += '/';
  out += path;
  return out;
}

InstallResult<std::string> CdnClient::get(std::string_view path) {
  StringSink sink;
  auto done = get_into(path, sink);
  if (!done) return Err{std::move(done).error()};
  return std::move(sink.body);
}

InstallResult<bool> CdnClient::get_into(std::string_view path, BodySink& sink) {
  const std::string target = url(path);
  std::string last_error;
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (attempt > 0) sleep_(std::chrono::milliseconds(500 * attempt));
    bool success = false, sink_stopped = false;
    std::size_t dropped = 0;
    http::StreamSink stream{
        [&](long status, const http::Headers&) {
          success = status >= 200 && status <= 299;
          if (success) sink.begin();
          return true;
        },
        [&](const char* data, std::size_t size) {
          if (!success) return (dropped += size) <= ERROR_BODY_LIMIT;
          if (!sink.data(data, size)) {
            sink_stopped = true;
            return false;
          }
          return true;
        }};
    auto end = client_->stream(http::get(target), stream);
    if (!end) {
      last_error = std::move(end).error();
      continue;
    }
    if (sink_stopped) return false;
    const long status = end->status;
    if (status >= 200 && status <= 299) return true;
    const std::string refused = target + ": " + http::status_text(status);
    if (status >= 400 && status <= 499) return Err{InstallError::network(refused)};
    last_error = refused;
  }
  return Err{InstallError::network(last_error)};
}

// ---------------------------------------------------------------------------------------------
// Manifest

namespace {

const json::Record<FileEntry>& file_entry_record() {
  static const auto r = json::Record<FileEntry>("FileEntry")
                            .required("path", &FileEntry::path)
                            .required("size", &FileEntry::size)
                            .required("sha256", &FileEntry::sha256)
                            .defaulted("chunks", &FileEntry::chunks, std::vector<std::string>{})
                            .min_elements(3);
  return r;
}

const json::Record<Manifest>& manifest_record() {
  static const auto r = json::Record<Manifest>("Manifest")
                            .required("game", &Manifest::game)
                            .required("version", &Manifest::version)
                            .required("platform", &Manifest::platform)
                            .optional("build", &Manifest::build)
                            .required("files", &Manifest::files, file_entry_record());
  return r;
}

// Decodes one UTF-8 sequence at s[i]; its code point and length, or nothing when invalid.
std::optional<std::pair<char32_t, std::size_t>> utf8_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  if (c < 0x80) return std::pair{char32_t(c), std::size_t(1)};
  std::size_t len;
  char32_t cp;
  if (c >= 0xc2 && c <= 0xdf) len = 2, cp = c & 0x1f;
  else if (c >= 0xe0 && c <= 0xef) len = 3, cp = c & 0x0f;
  else if (c >= 0xf0 && c <= 0xf4) len = 4, cp = c & 0x07;
  else return std::nullopt;
  if (i + len > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xc0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b(k) & 0x3f);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp <= 0xdfff))
    return std::nullopt;
  return std::pair{cp, len};
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto u = utf8_at(s, i);
    if (!u) return false;
    i += u->second;
  }
  return true;
}

// Bytes that are not UTF-8 become U+FFFD.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (auto u = utf8_at(s, i)) {
      out.append(s.substr(i, u->second));
      i += u->second;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Unicode White_Space.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The text with Unicode white space removed at both ends (the text must be UTF-8).
std::string_view trim_unicode(std::string_view s) {
  while (!s.empty()) {
    auto u = utf8_at(s, 0);
    if (!u || !is_space(u->first)) break;
    s.remove_prefix(u->second);
  }
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
    auto u = utf8_at(s, start);
    if (!u || start + u->second != s.size() || !is_space(u->first)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

}  // namespace

std::string manifest_path(std::string_view game, std::string_view channel, std::string_view platform) {
  std::string out = "games/";
  out.append(game).append("/").append(channel).append("/").append(platform).append(".json");
  return out;
}

InstallResult<Manifest> read_manifest(std::string_view body) {
  auto m = json::read(body, manifest_record());
  if (!m) return Err{InstallError::bad_manifest(std::move(m).error())};
  return std::move(*m);
}

std::optional<std::string> decode_base64_text(std::string_view text) {
  if (!valid_utf8(text)) return std::nullopt;
  auto bytes = base64_decode(trim_unicode(text));
  if (!bytes || !valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

InstallResult<Manifest> verify_manifest(std::string_view body, std::string_view signature_text,
                                        std::string_view key_text) {
  auto key_file = decode_base64_text(key_text);
  if (!key_file) return Err{InstallError::bad_signature()};
  auto key = minisign::parse_public_key(*key_file);
  if (!key) return Err{InstallError::bad_signature()};
  auto sig_file = decode_base64_text(signature_text);
  if (!sig_file) return Err{InstallError::bad_signature()};
  auto sig = minisign::parse_signature(*sig_file);
  if (!sig) return Err{InstallError::bad_signature()};
  if (!minisign::verify(*key, *sig, body)) return Err{InstallError::bad_signature()};
  return read_manifest(body);
}

InstallResult<Manifest> fetch_manifest(CdnFetch& cdn, std::string_view game, std::string_view channel,
                                       std::string_view platform, std::string_view key_text, const Sleep& sleep) {
  const std::string path = manifest_path(game, channel, platform);
  for (int retries = 0;; ++retries) {
    auto body = cdn.get(path);
    if (!body) return Err{std::move(body).error()};
    auto sig = cdn.get(path + ".sig");
    if (!sig) return Err{std::move(sig).error()};
    auto manifest = verify_manifest(*body, lossy_utf8(*sig), key_text);
    if (manifest || manifest.error().kind() != InstallError::Kind::BadSignature || retries >= 3) return manifest;
    sleep(std::chrono::seconds(2));
  }
}

// ---------------------------------------------------------------------------------------------
// Install-state file

namespace {

std::optional<json::Value> read_install_state(const fs::path& folder) {
  std::string text;
  {
    const int fd = ::open((folder / INSTALL_STATE_FILE).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    if (n < 0) return std::nullopt;
  }
  auto value = json::read_value(text);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

}  // namespace

std::optional<std::string> read_installed_version(const fs::path& folder) {
  auto state = read_install_state(folder);
  if (!state) return std::nullopt;
  auto it = state->find("version");
  if (it == state->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::uint64_t> read_installed_build(const fs::path& folder) {
  auto state = read_install_state(folder);
  if (!state) return std::nullopt;
  auto it = state->find("build");
  if (it == state->end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

std::string install_state_text(const Manifest& m) {
  json::OrderedValue v = json::OrderedValue::object();
  v["build"] = m.build ? json::OrderedValue(*m.build) : json::OrderedValue(nullptr);
  v["game"] = m.game;
  v["platform"] = m.platform;
  v["version"] = m.version;
  return v.dump();
}

// ---------------------------------------------------------------------------------------------
// Files

namespace {

// A file descriptor closed on scope exit.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// A thread that runs the jobs handed to it in order; counts those it has finished.
class Worker {
 public:
  Worker() : thread_([this] { loop(); }) {}
  ~Worker() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void start(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_all();
  }
  // Jobs finished since the worker was made.
  std::uint64_t finished() {
    std::lock_guard lock(mutex_);
    return finished_;
  }
  void wait_finished(std::uint64_t count) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return finished_ >= count; });
  }

 private:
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
      ++finished_;
      cv_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::uint64_t finished_ = 0;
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
      if (index == blocks_.size()) blocks_.push_back(std::make_unique<char[]>(BLOCK));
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

// A SHA-256 computed on a thread of its own over ranges handed to it in order.
class StreamHasher {
 public:
  StreamHasher() : thread_([this] { loop(); }) {}
  // Drops what is queued; waits only for the range being hashed.
  ~StreamHasher() {
    {
      std::lock_guard lock(mutex_);
      queue_.clear();
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // Drops what is queued, waits for the range being hashed, and starts a new digest.
  void reset() {
    std::unique_lock lock(mutex_);
    queue_.clear();
    cv_.wait(lock, [this] { return !busy_; });
    sha_.reset();
  }
  // The range must stay valid until finish() or reset() returns.
  void add(const char* p, std::size_t n) {
    {
      std::lock_guard lock(mutex_);
      queue_.emplace_back(p, n);
    }
    cv_.notify_all();
  }
  // Waits until every range is hashed; the digest in hex.
  std::string finish() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return queue_.empty() && !busy_; });
    return sha_.hex();
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      cv_.wait(lock, [this] { return quit_ || !queue_.empty(); });
      if (queue_.empty()) return;
      const auto [p, n] = queue_.front();
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      sha_.update(p, n);
      lock.lock();
      busy_ = false;
      cv_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::pair<const char*, std::size_t>> queue_;
  bool busy_ = false;
  bool quit_ = false;
  Sha256 sha_;
  std::thread thread_;  // last: starts after the members it uses
};

bool write_all(int fd, std::vector<iovec> ranges) {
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
    hasher_.start([this, chunk] {
      for (const auto& r : chunk->ranges()) digest_->update(r.iov_base, r.iov_len);
    });
    writer_.start([this, chunk, number] {
      if (failed()) return;  // the file is abandoned at its first failed write
      if (!write_all(fd_, chunk->ranges())) {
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
  bool done(std::uint64_t number) { return hasher_.finished() > number && writer_.finished() > number; }
  void wait(std::uint64_t number) {
    hasher_.wait_finished(number + 1);
    writer_.wait_finished(number + 1);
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
  explicit ChunkSink(StreamHasher& hasher) : hasher_(hasher) {}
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
    if (handed_ < bytes.size()) hasher_.add(bytes.block_at(handed_), bytes.size() - handed_);
    handed_ = bytes.size();
    return hasher_.finish();
  }

 private:
  StreamHasher& hasher_;
  std::size_t handed_ = 0;
};

struct Run {
  Run(CdnFetch& c, const InstallProgress& p) : cdn(c), progress(p) {}
  CdnFetch& cdn;
  const InstallProgress& progress;
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  // Chunks received and not yet written; the threads read the sinks' bytes, so they are
  // declared after them and stop first.
  static constexpr std::size_t SINKS = 4;
  ChunkSink sinks[SINKS] = {ChunkSink(chunk_hasher), ChunkSink(chunk_hasher), ChunkSink(chunk_hasher),
                             ChunkSink(chunk_hasher)};
  StreamHasher chunk_hasher;
  FileWriter writer;
};

// Downloads one file into its ".partial" file, checking every chunk, the length and the
// digest; flushes it to disk before it returns success.
InstallStatus download_file(Run& run, const fs::path& partial, const FileEntry& entry) {
  Fd fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return Err{InstallError::from_io(last_os_error())};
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
  auto failed = [&](InstallError error) -> InstallStatus {
    if (auto st = collect(true); !st) return st;
    return Err{std::move(error)};
  };

  for (std::size_t i = 0; i < entry.chunks.size(); ++i) {
    const std::string& id = entry.chunks[i];
    // This chunk's sink is free once the chunk it held last (the oldest pending) is done.
    if (pending.size() >= Run::SINKS) run.writer.wait(pending.front().number);
    if (auto st = collect(false); !st) return st;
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
  if (auto st = collect(true); !st) return st;
  if (written != entry.size) return Err{InstallError::corrupt(entry.path)};
  if (digest.hex() != entry.sha256) return Err{InstallError::corrupt(entry.path)};
  if (::fsync(fd.get()) != 0) return Err{InstallError::from_io(last_os_error())};
  if (::close(fd.release()) != 0) return Err{InstallError::from_io(last_os_error())};
  return Ok{};
}

// Writes the install-state file through a flushed temporary file of a name of its own (so that
// no file of the player's is touched), renamed over the old one only once it is whole.
InstallStatus write_install_state(const fs::path& folder, const Manifest& manifest) {
  const std::string text = install_state_text(manifest);
  const fs::path path = folder / INSTALL_STATE_FILE;
  std::string tmp = path.string() + ".XXXXXX";
  Fd fd(::mkstemp(tmp.data()));
  if (fd.get() < 0) return Err{InstallError::from_io(last_os_error())};
  if (::fchmod(fd.get(), 0644) != 0 || !write_all(fd.get(), text.data(), text.size()) || ::fsync(fd.get()) != 0 ||
      ::close(fd.release()) != 0) {
    const auto err = last_os_error();
    fd.close();
    ::unlink(tmp.c_str());
    return Err{InstallError::from_io(err)};
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const auto err = last_os_error();
    ::unlink(tmp.c_str());
    return Err{InstallError::from_io(err)};
  }
  return Ok{};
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
  if (fd.get() < 0) return false;
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<char> buffer(1 << 20);
  Sha256 digest;
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    digest.update(buffer.data(), static_cast<std::size_t>(n));
  }
  return digest.hex() == entry.sha256;
}

InstallStatus install_files(CdnFetch& cdn, const Manifest& manifest, const fs::path& folder,
                            const InstallProgress& progress) {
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

  for (const auto& [entry, dest] : plan) {
    if (file_matches(dest, *entry)) {
      run.done += entry->size;
      progress(run.done, run.total);
      continue;
    }
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return Err{InstallError::from_io(ec)};
    fs::path partial = dest;
    partial += ".partial";
    if (auto st = download_file(run, partial, *entry); !st) {
      ::unlink(partial.c_str());
      return st;
    }
    fs::rename(partial, dest, ec);
    if (ec) return Err{InstallError::from_io(ec)};
  }
  return write_install_state(folder, manifest);
}

}  // namespace nuvrek
