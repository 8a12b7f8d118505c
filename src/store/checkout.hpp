#pragma once
// Checkouts: a pay-service checkout session shown in a window of its own, followed by its
// navigation to the service's completion and cancellation addresses.
//
//   // the page's start_checkout (a task):
//   auto id = open_checkout(app, session, pay, game, product_id);  // the session id, or the player's text
//   // the running game's checkout (the bridge's POST /v1/checkout, on the bridge's thread):
//   if (auto done = checkout_for_game(app, session, pay, game, product_id); !done) ...
//
// Both block their calling thread while the pay service answers and the UI thread builds the
// window: call them from a task or a bridge thread, never from the UI thread.
//
// The window ("checkout-" + sanitize_label(id)) is an outside page with its own web context and
// ephemeral session, no command channel and no app:// files (AppHandle::create_external_window).
// Its navigation is watched by CheckoutNavWatch, which sends the page "checkout-finished" for
// the completion and cancellation addresses, and once with the outcome "closed" when the player
// closes the window before it reached either; "checkout-opened" is sent once the window is up.
// The payloads are CheckoutEvent objects: {"checkout_session_id": id, "outcome": text}.
//
// Library: nuvrek_store.
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace nuvrek {

class AppHandle;
class PayClient;
class SessionStore;

inline constexpr std::string_view CHECKOUT_LABEL_PREFIX = "checkout-";
inline constexpr std::string_view CHECKOUT_WINDOW_TITLE = "Checkout \u00b7 NUVREK Games";
inline constexpr int CHECKOUT_WINDOW_WIDTH = 560;
inline constexpr int CHECKOUT_WINDOW_HEIGHT = 820;
inline constexpr int CHECKOUT_WINDOW_MIN_WIDTH = 420;
inline constexpr int CHECKOUT_WINDOW_MIN_HEIGHT = 600;

// Asks the pay service for a checkout session with the player's access token, replaces every
// open checkout window by one on the session's page, and sends "checkout-opened". Gives the
// session id as the service gave it, or one text for the player (signed out, a pay-service
// sentence, the address parser's text, the shell's text). A checkout page that is neither https
// nor http to a loopback host gets the store-unavailable sentence: no window, no event.
Result<std::string> open_checkout(const std::shared_ptr<AppHandle>& app, SessionStore& session, const PayClient& pay,
                                  std::string_view game, std::string_view product_id);

// The running game's checkout: brings the main window back (un-minimised and shown, not
// focused), then open_checkout. On failure writes "[bridge] checkout for {game}/{product}
// failed: {text}" to stderr and gives the text, which the bridge keeps from the game. The
// session id is not given: the page learns it from "checkout-opened".
Status<> checkout_for_game(const std::shared_ptr<AppHandle>& app, SessionStore& session, const PayClient& pay,
                           std::string_view game, std::string_view product_id);

// The checkout session id reduced to ASCII letters, digits and "_", for the window's label.
std::string sanitize_label(std::string_view session_id);

enum class CheckoutOutcome { None, Complete, Cancelled };

// Watches one checkout window's navigation and its closing (UI thread). Copies share what they
// have seen. Holds the application weakly, so a navigation after the launcher has gone sends
// nothing.
class CheckoutNavWatch {
 public:
  // The two paths are appended to the pay client's base.
  CheckoutNavWatch(std::weak_ptr<AppHandle> app, const PayClient& pay, std::string session_id);

  // The outcome an address stands for: a plain prefix test of the whole address text, exactly as
  // the shell reports it, against "{base}/checkout/complete" and "{base}/checkout/cancelled".
  CheckoutOutcome outcome(std::string_view address) const;

  // Sends "checkout-finished" when the address is a completion or cancellation address. Every
  // navigation goes ahead whatever this finds.
  void operator()(const std::string& address) const;

  // The player closed the window: sends "checkout-finished" with the outcome "closed" unless
  // the window had reached a completion or cancellation address, so that the page can find out
  // what became of the checkout.
  void closed() const;

  const std::string& complete_prefix() const { return complete_; }
  const std::string& cancelled_prefix() const { return cancelled_; }

 private:
  std::weak_ptr<AppHandle> app_;
  std::string complete_;
  std::string cancelled_;
  std::string session_id_;
  std::shared_ptr<bool> finished_ = std::make_shared<bool>(false);
};

// {"checkout_session_id": id, "outcome": outcome}, in that key order.
nlohmann::ordered_json checkout_event(std::string_view session_id, std::string_view outcome);

}  // namespace nuvrek
