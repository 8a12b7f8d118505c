/*
 * Reads bodies from the content host over HTTP, retrying failed attempts, either into a string or
 * piece by piece into a caller's sink. CdnClient::get runs get_into with a StringSink, while the
 * base class's get_into goes the other way and calls get, so an implementation that supplies only
 * get can still serve sinks. The attempts of one call share the caller's sink, which is restarted
 * each time a 2xx answer begins.
 */
#include "install/cdn.hpp"

#include <thread>
#include <utility>

#include "common/text.hpp"
#include "net/http.hpp"

namespace nuvrek {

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
constexpr std::size_t ERROR_BODY_LIMIT = std::size_t{64} * 1024;

}  // namespace

InstallResult<bool> CdnFetch::get_into(std::string_view path, BodySink& sink) {
  NUVREK_TRY(body, get(path));
  sink.begin();
  return sink.data(body.data(), body.size());
}

Sleep real_sleep() {
  return [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

CdnClient::CdnClient(std::string base, Sleep sleep)
    : base_(std::move(base)), sleep_(std::move(sleep)), client_(std::make_unique<http::Client>()) {}

CdnClient::~CdnClient() = default;

std::string CdnClient::url(std::string_view path) const {
  std::string out(without_trailing_slashes(base_));
  out += '/';
  out += path;
  return out;
}

InstallResult<std::string> CdnClient::get(std::string_view path) {
  StringSink sink;
  NUVREK_TRY_STATUS(get_into(path, sink));
  // A member of a local is not moved implicitly on return; without std::move the whole body would
  // be copied.
  return std::move(sink.body);
}

InstallResult<bool> CdnClient::get_into(std::string_view path, BodySink& sink) {
  const std::string target = url(path);
  std::string last_error;
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (attempt > 0) sleep_(std::chrono::milliseconds(500 * attempt));
    bool success = false, sink_stopped = false;
    std::size_t dropped = 0;
    http::StreamSink stream{[&](long status, const http::Headers&) {
                              success = status >= 200 && status <= 299;
                              if (success) sink.begin();
                              return true;
                            },
                            [&](const char* data, std::size_t size) {
                              // Bytes of an error answer never reach the sink. Pieces are accepted
                              // while their total is at most 65536; the one that passes it stops
                              // the reading.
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
    // Tested before the status: the sink is fed only on a 2xx, so a stopped body would otherwise
    // be reported as read to its end.
    if (sink_stopped) return false;
    const long status = end->status;
    if (status >= 200 && status <= 299) return true;
    const std::string refused = target + ": " + http::status_text(status);
    if (status >= 400 && status <= 499) return Err{InstallError::network(refused)};
    // Other statuses, such as 503, are tried again; this text is returned only if the last attempt
    // fails with it.
    last_error = refused;
  }
  return Err{InstallError::network(last_error)};
}

}  // namespace nuvrek
