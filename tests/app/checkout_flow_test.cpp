// The whole checkout flow of start_checkout and of a game's checkout on a Core signed in at the
// local identity provider against the local pay service, through the launcher's commands, with
// an application handle that records its windows and events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

#include "app/commands.hpp"
#include "app/core.hpp"
#include "store/checkout.hpp"
#include "support/desktop_open.hpp"
#include "support/fake_app.hpp"
#include "support/idp_peer.hpp"
#include "support/ok.hpp"
#include "support/pay_peer.hpp"
#include "support/store_peers.hpp"

namespace nuvrek {
namespace {

using ojson = nlohmann::ordered_json;

// ---- The flow, on a Core signed in at the local provider against the local pay service ----

const std::string SIGNED_OUT = "You're signed out. Sign in to continue.";
// The one sentence the player gets both when the service fails and when its page address parses
// but may not be shown. The detail goes to stderr at most.
const std::string UNAVAILABLE = "The store is unavailable right now. Try again in a moment.";

// An application handle with windows by label: records what the flow asks of it.
class WindowsApp final : public testing::FakeApp {
 public:
  Status<> open_url(const std::string& url) override { return testing::open_with_desktop(url); }
  // As the shell once it has closed: UI work is dropped unrun.
  Status<> run_on_ui_and_wait(std::function<void()> fn) override {
    // Fails without calling fn, so nothing fn would have recorded shows up in calls_. The flag is
    // read at each call, which lets a test close the shell after signing in.
    if (ui_closed) return fail(std::string(UI_CLOSED_TEXT));
    return FakeApp::run_on_ui_and_wait(std::move(fn));
  }
  void emit(std::string_view event, ojson payload) override {
    // The payload is compared as dumped text. ojson keeps keys in insertion order, so the order in
    // which the flow fills the payload is part of what the tests check.
    record("emit " + std::string(event) + " " + payload.dump());
  }
  std::vector<std::string> window_labels() const override {
    std::lock_guard lock(mutex_);
    return labels_;
  }
  bool destroy_window(std::string_view label) override {
    // record takes mutex_ itself and std::mutex is not recursive, so it has to finish before the
    // lock below is taken. The other way round, this call would block on itself.
    record("destroy " + std::string(label));
    std::lock_guard lock(mutex_);
    std::erase(labels_, std::string(label));
    return true;
  }
  bool focus_window(std::string_view label) override { return record("focus " + std::string(label)), true; }
  bool unminimize_window(std::string_view label) override { return record("unminimize " + std::string(label)), true; }
  bool show_window(std::string_view label) override { return record("show " + std::string(label)), true; }
  Status<> create_external_window(ExternalWindowOptions options) override {
    // Refuses before anything is recorded or stored: a refused build leaves no call, no label and
    // no new callbacks.
    if (refuse_build) return fail("a window with label `" + options.label + "` already exists");
    record("build " + options.label + " " + options.url + " " + options.title + " " + std::to_string(options.width) +
           "x" + std::to_string(options.height) + " min " + std::to_string(options.min_width) + "x" +
           std::to_string(options.min_height));
    std::lock_guard lock(mutex_);
    labels_.push_back(options.label);
    // Each build replaces the callbacks of the one before, so navigate and close speak for the
    // latest window only. Before the first build both are empty, and calling them would throw
    // std::bad_function_call.
    navigation_ = std::move(options.on_navigation);
    closed_ = std::move(options.on_closed);
    return Ok{};
  }

  void set_labels(std::vector<std::string> labels) {
    std::lock_guard lock(mutex_);
    labels_ = std::move(labels);
  }
  std::vector<std::string> take_calls() {
    std::lock_guard lock(mutex_);
    // Hands the calls over and leaves the list empty, so each check sees only what happened since
    // the previous take.
    return std::exchange(calls_, {});
  }
  // The last built window's navigation callback, as the shell would call it.
  void navigate(const std::string& url) { navigation_(url); }
  // The player closes the last built window, as the shell would report it.
  void close() { closed_(); }

  bool refuse_build = false;
  std::atomic<bool> ui_closed = false;

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // Guards the labels and the calls. navigate and close run the callbacks without holding it,
  // because a callback that emits comes back into record, which needs the mutex.
  mutable std::mutex mutex_;
  std::vector<std::string> labels_;
  std::vector<std::string> calls_;
  std::function<void(const std::string&)> navigation_;
  std::function<void()> closed_;
};

class CheckoutFlow : public testing::StorePeersTest {
 protected:
  void SetUp() override {
    // The handle must exist before make_core, which is given it. The fixture keeps its own pointer
    // to steer the windows and read the calls.
    app_ = std::make_shared<WindowsApp>();
    make_core(app_, "//");
  }

  ojson start(const std::string& product = "quenthara.commission_admiral") {
    return call("start_checkout", {{"game", "quenthara"}, {"productId", product}});
  }
  void sign_in() {
    // A failed ASSERT here returns from this helper only, and the calling test carries on.
    ASSERT_TRUE(call("sign_in").contains("ok"));
    // Signing in may leave calls and requests of its own. Both records are emptied so that later
    // checks count the checkout alone.
    app_->take_calls();
    pay_->clear_log();
  }
  // The stand-in answers the next checkout request with this session.
  void next_checkout(const std::string& id, const std::string& url) {
    // With times at 1 the prepared answer serves a single request, so a test that starts several
    // checkouts prepares each one anew.
    pay_->set_faults({{{"path", "/v1/checkout"},
                       {"status", 200},
                       {"times", 1},
                       {"body", nlohmann::json{{"checkout_session_id", id}, {"url", url}}.dump()}}});
  }
  std::shared_ptr<WindowsApp> app_;
};

TEST_F(CheckoutFlow, SignedOutOpensNothingAndAsksNothing) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(start(), error(SIGNED_OUT));
  // Being signed out is an ordinary answer to the launcher's own page and leaves no log line,
  // whereas a game's checkout logs the same refusal.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(pay_->log().empty());
  EXPECT_TRUE(app_->take_calls().empty());
}

TEST_F(CheckoutFlow, ReplacesCheckoutWindowsWithOneOnTheServicePageAndFollowsIt) {
  sign_in();
  // Only labels that begin with exactly "checkout-" count as checkout windows. "checkout-" with
  // nothing after the dash does, while "checkout" lacks the dash and "Checkout-a" differs in case,
  // so those two survive.
  app_->set_labels({"main", "checkout-old", "checkout-", "checkout", "Checkout-a"});
  auto reply = start();
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  const std::string id = reply["ok"];
  auto log = pay_->log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method + " " + log[0].target + " " + log[0].body,
            R"(POST /v1/checkout {"game":"quenthara","product_id":"quenthara.commission_admiral"})");
  const std::string label = "checkout-" + sanitize_label(id);
  // The order matters as well as the content: old windows go first, then the new one is built and
  // focused, and the page hears of it last. The label carries the sanitized id, the address and
  // the event the id as given.
  EXPECT_EQ(app_->take_calls(), (std::vector<std::string>{"destroy checkout-old", "destroy checkout-",
                                                          "build " + label + " " + pay_->base() + "/checkout/pay/" +
                                                              id + " Checkout \u00b7 NUVREK Games 560x820 min 420x600",
                                                          "focus " + label,
                                                          "emit checkout-opened {\"checkout_session_id\":\"" + id +
                                                              "\",\"outcome\":\"opened\"}"}));
  EXPECT_EQ(app_->window_labels(), (std::vector<std::string>{"main", "checkout", "Checkout-a", label}));

  // The window's navigation, as the shell reports it: the service's own pages, then its
  // completion address (every time it is reached) and its cancel address.
  app_->navigate(pay_->base() + "/checkout/pay/" + id);
  app_->navigate(pay_->base() + "/checkout/complete?session_id=" + id);
  app_->navigate(pay_->base() + "/checkout/complete?session_id=" + id);
  app_->navigate(pay_->base() + "/checkout/cancelled#x");
  app_->navigate("http://127.0.0.2" + pay_->base().substr(pay_->base().find(':', 5)) + "/checkout/complete");
  const std::string event = "emit checkout-finished {\"checkout_session_id\":\"" + id + "\",\"outcome\":";
  // Five navigations give three events: the payment page and the foreign host add none, the
  // repeated completion reports twice, and the cancel address matches despite its "#x".
  EXPECT_EQ(app_->take_calls(),
            (std::vector<std::string>{event + "\"complete\"}", event + "\"complete\"}", event + "\"cancelled\"}"}));
}

TEST_F(CheckoutFlow, AWindowClosedBeforeItsEndTellsThePageSo) {
  sign_in();
  for (const bool paid : {false, true}) {
    auto reply = start();
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    const std::string id = reply["ok"];
    app_->navigate(pay_->base() + "/checkout/pay/" + id);
    if (paid) app_->navigate(pay_->base() + "/checkout/complete?session_id=" + id);
    // Drops the calls of the start and, in the paid round, the "complete" event, so that only what
    // closing causes is left to compare.
    app_->take_calls();
    app_->close();
    const std::string event = "emit checkout-finished {\"checkout_session_id\":\"" + id + "\",\"outcome\":";
    // After the completion address the page follows the checkout already: closing adds nothing.
    EXPECT_EQ(app_->take_calls(), paid ? std::vector<std::string>{} : std::vector<std::string>{event + "\"closed\"}"});
  }
}

TEST_F(CheckoutFlow, TheSessionIdStaysAsTheServiceGaveIt) {
  sign_in();
  next_checkout("cs-live.42", pay_->base() + "/checkout/pay/cs-live.42");
  EXPECT_EQ(start(), (ojson{{"ok", "cs-live.42"}}));
  auto calls = app_->take_calls();
  ASSERT_EQ(calls.size(), 3u);
  // The label loses the dash and the dot, so "cs-live.42" becomes "cslive42". The reply and the
  // event must keep the original id, since the label can't be turned back into it.
  EXPECT_TRUE(calls[0].starts_with("build checkout-cslive42 ")) << calls[0];
  EXPECT_EQ(calls[2], R"(emit checkout-opened {"checkout_session_id":"cs-live.42","outcome":"opened"})");
}

TEST_F(CheckoutFlow, ServiceRefusalsAreTheirSentenceWithOneLine) {
  sign_in();
  app_->set_labels({"main", "checkout-old"});
  // Two single-use answers for the same path, used up in this order: the 409 meets the first start
  // and the 500 the second.
  pay_->set_faults({{{"path", "/v1/checkout"}, {"status", 409}, {"body", R"({"error":"already_owned"})"}, {"times", 1}},
                    {{"path", "/v1/checkout"}, {"status", 500}, {"body", R"({"error":"boom"})"}, {"times", 1}}});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(start("quenthara.honors_tour"), error("You already own this."));
  EXPECT_EQ(start(), error(UNAVAILABLE));
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "[checkout] quenthara/quenthara.honors_tour refused: AlreadyOwned\n"
      "[checkout] quenthara/quenthara.commission_admiral refused: Unavailable(\"500 Internal Server Error boom\")\n");
  EXPECT_TRUE(app_->take_calls().empty()) << "no window is touched and nothing is sent";
}

TEST_F(CheckoutFlow, OnlyHttpsOrLoopbackPagesAreShown) {
  sign_in();
  struct Case {
    std::string url;
    std::string answer;  // empty: a window on the page
  } cases[] = {
      {"https://checkout.pay.example/c/cs_1", ""},
      {"http://127.0.0.1:9/c/cs_1", ""},
      {"http://127.9.8.7/c", ""},
      {"http://[::1]:9/c", ""},
      {"/pay/cs_1", "relative URL without a base"},
      {"https://exa mple.com/", "invalid domain character"},
      {"http://pay.example/c/cs_1", UNAVAILABLE},
      {"http://localhost:9/c", UNAVAILABLE},
      {"http://127.0.0.1.nip.example/c", UNAVAILABLE},
      {"http://0x7f.example/c", UNAVAILABLE},
      {"file:///etc/passwd", UNAVAILABLE},
      {"javascript:alert(1)", UNAVAILABLE},
      {"data:text/html,<p>pay</p>", UNAVAILABLE},
      {"ftp://127.0.0.1/c", UNAVAILABLE},
      {"app://localhost/index.html", UNAVAILABLE},
  };
  ::testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Set again for each case, because an accepted page destroys checkout-old and leaves
    // checkout-cs_1 in its place.
    app_->set_labels({"main", "checkout-old"});
    next_checkout("cs_1", c.url);
    auto reply = start();
    auto calls = app_->take_calls();
    if (c.answer.empty()) {
      EXPECT_EQ(reply, (ojson{{"ok", "cs_1"}}));
      // Destroy, build, focus and emit, which puts the build at index 1. The space after the
      // address in the check below shows that it was passed on whole, with nothing appended.
      ASSERT_EQ(calls.size(), 4u);
      EXPECT_TRUE(calls[1].starts_with("build checkout-cs_1 " + c.url + " ")) << calls[1];
    } else {
      EXPECT_EQ(reply, error(c.answer));
      // The address is judged before any window is touched, so a bad one leaves an older checkout
      // window open.
      EXPECT_TRUE(calls.empty()) << "no window destroyed or built, nothing sent";
    }
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(CheckoutFlow, AWindowThatCannotBeBuiltEndsTheFlowAfterTheOldOnesAreGone) {
  sign_in();
  app_->set_labels({"main", "checkout-old"});
  app_->refuse_build = true;
  next_checkout("cs_1", pay_->base() + "/checkout/pay/cs_1");
  EXPECT_EQ(start(), error("a window with label `checkout-cs_1` already exists"));
  // The old window is already gone when the build fails, and it is not brought back. No focus and
  // no checkout-opened event follow.
  EXPECT_EQ(app_->take_calls(), std::vector<std::string>{"destroy checkout-old"});
  EXPECT_EQ(app_->window_labels(), std::vector<std::string>{"main"});
}

TEST_F(CheckoutFlow, AShellThatHasClosedEndsTheFlowWithItsOneText) {
  sign_in();
  app_->ui_closed = true;
  next_checkout("cs_1", pay_->base() + "/checkout/pay/cs_1");
  EXPECT_EQ(start(), error(std::string(UI_CLOSED_TEXT)));
  ::testing::internal::CaptureStderr();
  // Called directly rather than through a command, as a game's request has no page waiting for the
  // reply. The error comes back as a value and is also logged.
  auto refused =
      checkout_for_game(app_, *context_.core->session, context_.core->pay, "quenthara", "quenthara.marks_500");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[bridge] checkout for quenthara/quenthara.marks_500 failed: " + std::string(UI_CLOSED_TEXT) + "\n");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), UI_CLOSED_TEXT);
  // Not even the unminimize and show of the main window are recorded, though a signed-out game
  // checkout with the shell open does produce them.
  EXPECT_TRUE(app_->take_calls().empty());
}

TEST_F(CheckoutFlow, AGamesCheckoutBringsTheMainWindowBackAndKeepsItsTextInside) {
  auto& core = *context_.core;
  ::testing::internal::CaptureStderr();
  auto refused = checkout_for_game(app_, *core.session, core.pay, "quenthara", "quenthara.marks_500");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[bridge] checkout for quenthara/quenthara.marks_500 failed: " + SIGNED_OUT + "\n");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), SIGNED_OUT);
  // The main window comes back even though the checkout is refused, so the player is looking at
  // the launcher when a game's request fails.
  EXPECT_EQ(app_->take_calls(), (std::vector<std::string>{"unminimize main", "show main"}));

  sign_in();
  next_checkout("cs_game", pay_->base() + "/checkout/pay/cs_game");
  EXPECT_TRUE(checkout_for_game(app_, *core.session, core.pay, "quenthara", "quenthara.marks_500").ok());
  auto calls = app_->take_calls();
  // Unminimize, show, build, focus and emit. No destroy is among them, as no checkout window was
  // open.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0], "unminimize main");
  EXPECT_EQ(calls[1], "show main");
  EXPECT_EQ(calls[4], R"(emit checkout-opened {"checkout_session_id":"cs_game","outcome":"opened"})");
}

}  // namespace
}  // namespace nuvrek
