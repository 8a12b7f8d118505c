/*
 * Runs a local HTTP server on its own thread and answers two GET paths, one for the feed document
 * and one for the program it offers. Callers change what is served through offer, answer_feed and
 * slow_down while the server runs. These setters and both handlers meet in the state guarded by
 * mutex_, which each handler holds just long enough to copy what it needs. The port is bound in
 * the constructor, since the feed body contains the release URL.
 */
#include "release_feed.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

#include "common/encoding.hpp"

namespace nuvrek::dev {
namespace {

constexpr const char* RELEASE_PATH = "/launcher/releases/nuvrek-launcher";
constexpr std::size_t PIECE = 64 * 1024;

}  // namespace

ReleaseFeed::ReleaseFeed(int port) : server_(std::make_unique<httplib::Server>()) {
  server_->Get(FEED_PATH, [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    ++hits_[req.path];
    // A forced answer wins over the offered one. The pair is a copy, so the body stays unchanged
    // once the lock is gone.
    const auto [status, body] = forced_feed_ ? *forced_feed_ : std::pair{feed_status_, feed_body_};
    res.status = status;
    if (status != 204) res.set_content(body, "application/json");
  });
  server_->Get(RELEASE_PATH, [this](const httplib::Request& req, httplib::Response& res) {
    // The download runs after this handler returns, without the lock. Its own reference keeps the
    // old bytes alive if another release is offered meanwhile, and a new pause applies from the
    // next request.
    std::shared_ptr<const std::string> program;
    std::chrono::milliseconds pause;
    {
      std::lock_guard lock(mutex_);
      ++hits_[req.path];
      program = program_;
      pause = pause_;
    }
    if (!program) {
      res.status = 404;
      res.set_content("no release\n", "text/plain");
      return;
    }
    res.set_content_provider(program->size(), "application/octet-stream",
                             [program, pause](size_t offset, size_t length, httplib::DataSink& sink) {
                               // The server calls again with a higher offset until everything is
                               // sent: 150000 bytes go out as 65536, 65536 and 18928. Returning
                               // false abandons the transfer.
                               const std::size_t n = std::min({length, program->size() - offset, PIECE});
                               if (!sink.write(program->data() + offset, n)) return false;
                               if (pause.count() > 0) std::this_thread::sleep_for(pause);
                               return true;
                             });
  });
  port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (port_ <= 0) throw std::runtime_error("the release feed cannot listen on 127.0.0.1");
  // The port is already bound, so the thread just accepts. Waiting here lets callers use the URL
  // as soon as the constructor returns.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ReleaseFeed::~ReleaseFeed() {
  server_->stop();
  // The handlers use this object, so the thread must end before the members go.
  if (thread_.joinable()) thread_.join();
}

std::string ReleaseFeed::feed_url() const { return "http://127.0.0.1:" + std::to_string(port_) + FEED_PATH; }
std::string ReleaseFeed::release_url() const { return "http://127.0.0.1:" + std::to_string(port_) + RELEASE_PATH; }

void ReleaseFeed::offer(std::string version, std::string target, std::string program, std::string signature_file) {
  nlohmann::ordered_json feed = {
      {"version", version},
      {"notes", "A development release"},
      {"pub_date", "2026-01-01T00:00:00Z"},
      {"platforms", {{target, {{"signature", base64_encode(signature_file)}, {"url", release_url()}}}}},
  };
  // Body and program change under one lock, so no handler sees one without the other.
  std::lock_guard lock(mutex_);
  feed_status_ = 200;
  feed_body_ = feed.dump(2);
  program_ = std::make_shared<const std::string>(std::move(program));
}

void ReleaseFeed::answer_feed(int status, std::string body) {
  std::lock_guard lock(mutex_);
  forced_feed_ = {status, std::move(body)};
}

void ReleaseFeed::slow_down(std::chrono::milliseconds pause_per_piece) {
  std::lock_guard lock(mutex_);
  pause_ = pause_per_piece;
}

// Counts include requests answered with 404; a path without a handler stays at 0.
int ReleaseFeed::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

}  // namespace nuvrek::dev
