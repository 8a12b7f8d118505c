#pragma once
// The one-shot HTTP listener on 127.0.0.1 that receives the identity provider's redirect at the
// end of a browser sign-in. It answers the first GET for /callback with a small page ("Signed
// in", or "Not signed in" when the provider's redirect carries an error), gives back that
// request's query, and closes; any other request gets a 404 and the wait goes on. Only the
// request line is read; a body never is.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/posix_file.hpp"
#include "common/result.hpp"
#include "identity/oidc.hpp"

namespace nuvrek {

struct IoError {
  enum class Kind { TimedOut, Other };
  Kind kind = Kind::Other;
  std::string detail;  // the OS's text ("... (os error N)"), or ours for the time limit

  // The detail, for the player and the log alike.
  std::string player_text() const { return detail; }
  std::string log_text() const { return detail; }
};
static_assert(ReportedError<IoError>);

// The HTML pages the browser shows after the redirect: the provider's redirect brought a code
// (what the launcher then makes of it, the browser is not told), or an error.
extern const std::string SIGNED_IN_PAGE;
extern const std::string NOT_SIGNED_IN_PAGE;

class LoopbackListener {
 public:
  LoopbackListener() = default;
  LoopbackListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}

  std::uint16_t port() const { return port_; }
  int fd() const { return fd_.get(); }
  void close() { fd_.close(); }

 private:
  Fd fd_;
  std::uint16_t port_ = 0;
};

// Binds 127.0.0.1 with a port the system chooses.
Result<LoopbackListener, IoError> bind_loopback();

// Serves connections one at a time until the first GET for /callback, within limit (counted from
// the start, covering accept, read and write). The listener is closed when this returns, however
// it ends. Passing the limit is IoError::Kind::TimedOut.
Result<QueryMap, IoError> wait_for_callback(LoopbackListener listener, std::chrono::milliseconds limit);

}  // namespace nuvrek
