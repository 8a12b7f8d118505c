/*
 * Opens a payment page in its own window and tells the launcher's page how it ended. An access
 * token buys a checkout session, whose address is vetted before a window is created on the UI
 * thread. From then on the window's hooks drive the rest: navigations are matched against two
 * return addresses, and closing counts as an outcome only if neither was reached. Events carry the
 * session id, so the page can tell which checkout they concern.
 */
#include "store/checkout.hpp"

#include <cstdio>
#include <utility>

#include "identity/session.hpp"
#include "net/url.hpp"
#include "platform/shell.hpp"
#include "store/pay.hpp"

namespace nuvrek {

namespace {}  // namespace

// Drops every character but ASCII letters, digits and underscore: "cs_a-1.b" becomes "cs_a1b". The
// result may be empty.
std::string sanitize_label(std::string_view session_id) {
  std::string label;
  for (char c : session_id) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (keep) label += c;
  }
  return label;
}

nlohmann::ordered_json checkout_event(std::string_view session_id, std::string_view outcome) {
  nlohmann::ordered_json event;
  event["checkout_session_id"] = std::string(session_id);
  event["outcome"] = std::string(outcome);
  return event;
}

// The handle is held weakly, so hooks stored in a window don't keep the application alive; once it
// is gone, outcomes are no longer emitted.
CheckoutNavWatch::CheckoutNavWatch(std::weak_ptr<AppHandle> app, const PayClient& pay, std::string session_id)
    : app_(std::move(app)),
      complete_(pay.base() + "/checkout/complete"),
      cancelled_(pay.base() + "/checkout/cancelled"),
      session_id_(std::move(session_id)) {}

CheckoutOutcome CheckoutNavWatch::outcome(std::string_view address) const {
  if (address.starts_with(complete_)) return CheckoutOutcome::Complete;
  if (address.starts_with(cancelled_)) return CheckoutOutcome::Cancelled;
  return CheckoutOutcome::None;
}

void CheckoutNavWatch::operator()(const std::string& address) const {
  CheckoutOutcome found = outcome(address);
  if (found == CheckoutOutcome::None) return;
  *finished_ = true;
  if (auto app = app_.lock())
    app->emit("checkout-finished",
              checkout_event(session_id_, found == CheckoutOutcome::Complete ? "complete" : "cancelled"));
}

// Stays silent after a complete or cancelled navigation, so closing the window on the final page
// doesn't report a second outcome.
void CheckoutNavWatch::closed() const {
  if (*finished_) return;
  *finished_ = true;
  if (auto app = app_.lock()) app->emit("checkout-finished", checkout_event(session_id_, "closed"));
}

Result<std::string> open_checkout(const std::shared_ptr<AppHandle>& app, SessionStore& session, const PayClient& pay,
                                  std::string_view game, std::string_view product_id) {
  NUVREK_TRY(token, access_token(session));

  auto checkout = pay.checkout(token, game, product_id);
  if (!checkout) {
    std::string line = "[checkout] " + std::string(game) + "/" + std::string(product_id) +
                       " refused: " + checkout.error().log_text() + "\n";
    std::fputs(line.c_str(), stderr);
    return fail(checkout.error().player_text());
  }
  std::string session_id = checkout->checkout_session_id;

  NUVREK_TRY(page, Url::parse(checkout->url));
  // The window shows whatever the service names; only a page over TLS, or the local stand-in's
  // page on a loopback host, is shown at all.
  if (!is_https_or_loopback_http(page)) return fail(PayError::unavailable("").player_text());

  ExternalWindowOptions options;
  options.label = std::string(CHECKOUT_LABEL_PREFIX) + sanitize_label(session_id);
  // Uses the parsed form, so the address that passed the check is the one loaded.
  options.url = page.href();
  options.title = std::string(CHECKOUT_WINDOW_TITLE);
  options.width = CHECKOUT_WINDOW_WIDTH;
  options.height = CHECKOUT_WINDOW_HEIGHT;
  options.min_width = CHECKOUT_WINDOW_MIN_WIDTH;
  options.min_height = CHECKOUT_WINDOW_MIN_HEIGHT;
  // Both hooks hold copies of the watch, yet they share the flag behind `finished_`; that is how
  // closing knows what navigation saw.
  CheckoutNavWatch watch(app, pay, session_id);
  options.on_navigation = watch;
  options.on_closed = [watch] { watch.closed(); };

  // Two results are kept apart: `shown` says whether the window was created, the outer status
  // whether the work ran at all. Capturing locals by reference relies on the call waiting.
  Status<> shown = Ok{};
  NUVREK_TRY_STATUS(app->run_on_ui_and_wait([&] {
    // One checkout window at a time. Destroying one doesn't call its on_closed, so a replaced
    // checkout sends no "closed" event.
    for (const std::string& label : app->window_labels())
      if (label.starts_with(CHECKOUT_LABEL_PREFIX)) app->destroy_window(label);
    // Copied first, because `options` is moved from in the next statement.
    std::string label = options.label;
    if (shown = app->create_external_window(std::move(options)); !shown) return;
    app->focus_window(label);
    app->emit("checkout-opened", checkout_event(session_id, "opened"));
  }));
  NUVREK_TRY_STATUS(std::move(shown));
  return session_id;
}

Status<> checkout_for_game(const std::shared_ptr<AppHandle>& app, SessionStore& session, const PayClient& pay,
                           std::string_view game, std::string_view product_id) {
  auto shown = app->run_on_ui_and_wait([&app] {
    app->unminimize_window(MAIN_WINDOW);
    app->show_window(MAIN_WINDOW);
  });
  // If the UI work could not run, no checkout is requested and that error takes the same logging
  // path below.
  auto opened = shown ? open_checkout(app, session, pay, game, product_id) : fail(std::move(shown).error());
  if (opened) return Ok{};
  std::string line = "[bridge] checkout for " + std::string(game) + "/" + std::string(product_id) +
                     " failed: " + opened.error() + "\n";
  std::fputs(line.c_str(), stderr);
  return fail(std::move(opened).error());
}

}  // namespace nuvrek
