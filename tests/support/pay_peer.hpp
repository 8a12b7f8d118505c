#pragma once
// The local pay service (dev/pay/server.js) as a child process beside a local identity provider,
// with its request log, fault switches and players' holdings; and real access tokens from the
// provider (dev/idp/token.js signs the test account in).
#include <httplib.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/encoding.hpp"
#include "support/node_peer.hpp"

namespace nuvrek::testing {

// One request as the stand-in received it.
struct LoggedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string body;
  std::string sub;  // the player, when the token was good
};

class PayPeer {
 public:
  explicit PayPeer(const std::string& issuer)
      : peer_("dev/pay/server.js", {"--port", "0", "--issuer", issuer}),
        base_(peer_.ready()["base"].get<std::string>()),
        client_(base_) {}

  const std::string& base() const { return base_; }

  std::vector<LoggedRequest> log() {
    auto r = client_.Get("/_dev/log");
    if (!r || r->status != 200) throw std::runtime_error("no request log");
    std::vector<LoggedRequest> out;
    const auto reply = nlohmann::json::parse(r->body);
    for (const auto& e : reply["requests"]) {
      LoggedRequest l{e["method"],
                      e["target"],
                      {},
                      base64_decode(e["body"].get<std::string>()).value_or("<not base64>"),
                      e["sub"].is_string() ? e["sub"].get<std::string>() : ""};
      for (const auto& h : e["headers"]) l.headers.emplace_back(h[0], h[1]);
      out.push_back(std::move(l));
    }
    return out;
  }
  void clear_log() { expect_204(client_.Delete("/_dev/log"), "clear the log"); }
  // Replaces the fault switches (see the top of dev/pay/server.js).
  void set_faults(const std::vector<nlohmann::json>& faults) {
    nlohmann::json body = {{"faults", nlohmann::json::array()}};
    for (const auto& f : faults) body["faults"].push_back(f);
    expect_204(client_.Post("/_dev/faults", body.dump(), "application/json"), "set faults");
  }
  void set_state(const nlohmann::json& state) {
    expect_204(client_.Post("/_dev/state", state.dump(), "application/json"), "set state");
  }

 private:
  static void expect_204(const httplib::Result& r, const char* what) {
    if (!r || r->status != 204) throw std::runtime_error(std::string("could not ") + what);
  }

  NodePeer peer_;
  std::string base_;
  httplib::Client client_;
};

// Signs the test account in at the provider and gives the token reply's access token.
inline std::string sign_in_access_token(const std::string& issuer) {
  auto reply = run_node_script("dev/idp/token.js", {issuer});
  auto value = nlohmann::json::parse(reply, nullptr, false);
  if (!value.is_object() || !value["access_token"].is_string()) throw std::runtime_error("no token: " + reply);
  return value["access_token"].get<std::string>();
}

}  // namespace nuvrek::testing
