#pragma once
// A development content host: serves the files of one folder over HTTP on 127.0.0.1, as the
// launcher's content host would, and can be told to answer some requests with a failure.
// Used by the tests in-process and by the `nuvrek-cdn` program for manual runs and benchmarks.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace nuvrek::dev {

class ContentHost {
 public:
  // Serves `root` on 127.0.0.1:`port` (0: a free port chosen by the system).
  explicit ContentHost(std::filesystem::path root, int port = 0);
  ~ContentHost();
  ContentHost(const ContentHost&) = delete;
  ContentHost& operator=(const ContentHost&) = delete;

  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:{port}/"

  // The next `count` requests for `path` (relative to the root, no leading "/") answer
  // `status` with a short text body; status 0 instead sends the file's headers and then
  // breaks the connection off halfway through its body.
  void fail_next(const std::string& path, int status, int count = 1);
  // Sends bodies at no more than this many bytes a second (0, the default: as fast as it can),
  // so that a person can watch an install's progress.
  void set_rate(std::uint64_t bytes_per_second) { rate_ = bytes_per_second; }
  // How many requests for `path` arrived, and for all paths together.
  int hits(const std::string& path) const;
  int total_hits() const;
  // How many client connections (distinct client ports) the requests came over.
  int connections() const;

 private:
  struct Fault {
    int status;
    int count;
  };
  std::filesystem::path root_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<std::uint64_t> rate_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Fault> faults_;
  std::map<std::string, int> hits_;
  int total_ = 0;
  std::set<int> client_ports_;
};

}  // namespace nuvrek::dev
