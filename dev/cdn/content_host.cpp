/*
 * Serves the files below one folder over HTTP on loopback, with failures and a rate limit that can
 * be set while it runs. The constructor installs one GET handler, binds the port and starts a
 * listening thread; the handler counts the request, takes a pending fault, resolves the path, maps
 * the file and streams it. Counters and faults are shared between request threads and callers
 * under one mutex, while the rate is atomic.
 */
#include "content_host.hpp"

#include <httplib.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>

namespace nuvrek::dev {
namespace {

// The file below root that a request path names, or nothing for a path that leaves root.
std::optional<std::filesystem::path> resolve(const std::filesystem::path& root, const std::string& rel) {
  std::filesystem::path out = root;
  std::string_view rest = rel;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view piece = rest.substr(0, slash);
    // An empty piece is refused too, so "a//b" gives nothing. An empty path skips the loop and
    // yields root itself, which MappedFile::open then rejects as not a regular file.
    if (piece.empty() || piece == "." || piece == ".." || piece.find('\\') != std::string_view::npos)
      return std::nullopt;
    out /= std::string(piece);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

// A file mapped into memory for one response: served straight from the page cache, without
// a buffer of its own.
class MappedFile {
 public:
  static std::shared_ptr<MappedFile> open(const std::filesystem::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return nullptr;
    }
    auto file = std::shared_ptr<MappedFile>(new MappedFile(static_cast<std::size_t>(st.st_size)));
    // mmap refuses a length of zero, so an empty file keeps a null data_ and is still served, with
    // size 0. A mapping outlives its descriptor, which is why fd can be closed in every case.
    if (file->size_ > 0) {
      void* at = ::mmap(nullptr, file->size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (at == MAP_FAILED) file = nullptr;
      else file->data_ = static_cast<const char*>(at);
    }
    ::close(fd);
    return file;
  }
  ~MappedFile() {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
  }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  explicit MappedFile(std::size_t size) : size_(size) {}
  const char* data_ = nullptr;
  std::size_t size_;
};

}  // namespace

ContentHost::ContentHost(std::filesystem::path root, int port)
    : root_(std::move(root)), server_(std::make_unique<httplib::Server>()) {
  server_->set_keep_alive_max_count(1'000'000);
  server_->set_tcp_nodelay(true);
  server_->set_keep_alive_timeout(30);
  server_->Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string rel = req.path.substr(1);
    int fault = -1;
    {
      std::lock_guard lock(mutex_);
      // Counted before the fault and file checks, so failed and 404 requests show up in hits() as
      // well.
      ++hits_[rel];
      ++total_;
      client_ports_.insert(req.remote_port);
      if (auto it = faults_.find(rel); it != faults_.end()) {
        fault = it->second.status;
        // Erasing at zero ends the fault: with a count of 2, the third request is served normally.
        if (--it->second.count == 0) faults_.erase(it);
      }
    }
    if (fault > 0) {
      res.status = fault;
      res.set_content("failure injected by the development content host\n", "text/plain");
      return;
    }
    auto path = resolve(root_, rel);
    auto file = path ? MappedFile::open(*path) : nullptr;
    if (!file) {
      res.status = 404;
      res.set_content("not found\n", "text/plain");
      return;
    }
    // Status 0: promise the whole body, send half of it, then give up on the connection.
    const std::size_t end = fault == 0 ? file->size() / 2 : file->size();
    // Read once per response, so a new rate applies from the next request on.
    const std::uint64_t rate = rate_;
    // The provider's copy of the shared pointer keeps the mapping alive after this handler
    // returns.
    res.set_content_provider(file->size(), "application/octet-stream",
                             [file, end, rate](size_t offset, size_t length, httplib::DataSink& sink) {
                               // For a 10-byte file with status 0, end is 5: five bytes go out,
                               // then the call at offset 5 returns false and the connection drops.
                               if (offset >= end && offset < file->size()) return false;
                               // Rated bodies go in pieces of about a twentieth of a second each.
                               const std::size_t piece =
                                   rate == 0 ? std::size_t(1) << 20 : std::max<std::size_t>(rate / 20, 1);
                               // At a rate of 1,000,000 a piece is at most 50,000 bytes, followed
                               // by a 50,000 microsecond sleep.
                               const std::size_t n = std::min({length, end - offset, piece});
                               if (!sink.write(file->data() + offset, n)) return false;
                               if (rate != 0)
                                 std::this_thread::sleep_for(std::chrono::microseconds(n * 1'000'000 / rate));
                               return true;
                             });
  });
  // Binding here, not on the thread, lets a failure throw from the constructor.
  port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (port_ <= 0) throw std::runtime_error("the content host cannot listen on 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ContentHost::~ContentHost() {
  // Stopping makes the listen call return; without it the join would wait forever.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string ContentHost::base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

void ContentHost::fail_next(const std::string& path, int status, int count) {
  std::lock_guard lock(mutex_);
  // A new call replaces what is left of an earlier fault for the path.
  if (count > 0) faults_[path] = Fault{status, count};
}

int ContentHost::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

int ContentHost::connections() const {
  std::lock_guard lock(mutex_);
  // Requests sharing a kept-alive connection have the same client port and count once.
  return static_cast<int>(client_ports_.size());
}

int ContentHost::total_hits() const {
  std::lock_guard lock(mutex_);
  return total_;
}

}  // namespace nuvrek::dev
