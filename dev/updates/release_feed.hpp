#pragma once
// A development release feed: serves the launcher's feed ("/launcher/stable/latest.json") and the
// release it offers over HTTP on 127.0.0.1, as the maker's update host would. Used by the tests
// in-process and by the `nuvrek-release-feed` program for a manual update.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace nuvrek::dev {

inline constexpr const char* FEED_PATH = "/launcher/stable/latest.json";

class ReleaseFeed {
 public:
  // Listens on 127.0.0.1:`port` (0: a free port chosen by the system). Until a release is offered
  // the feed answers 204 (no release).
  explicit ReleaseFeed(int port = 0);
  ~ReleaseFeed();
  ReleaseFeed(const ReleaseFeed&) = delete;
  ReleaseFeed& operator=(const ReleaseFeed&) = delete;

  int port() const { return port_; }
  std::string feed_url() const;     // http://127.0.0.1:{port}/launcher/stable/latest.json
  std::string release_url() const;  // where the offered release is served

  // Offers `program` as `version` for `target`: the feed names it under "platforms" with the
  // base64 of `signature_file` (a minisign signature file).
  void offer(std::string version, std::string target, std::string program, std::string signature_file);
  // Answers the feed with this status and body from now on, whatever is offered (204, junk).
  void answer_feed(int status, std::string body);
  // Sends the release in pieces of 64 KiB with this pause after each.
  void slow_down(std::chrono::milliseconds pause_per_piece);

  int hits(const std::string& path) const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::string feed_body_;
  int feed_status_ = 204;
  std::optional<std::pair<int, std::string>> forced_feed_;
  std::shared_ptr<const std::string> program_;
  std::chrono::milliseconds pause_{0};
  std::map<std::string, int> hits_;
};

}  // namespace nuvrek::dev
