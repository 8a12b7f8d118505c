// Checkouts: the window's label, the completion and cancellation addresses as the window's
// navigation reports them (look-alike hosts and user-info tricks included), and the event.
// The whole flow is in tests/app/checkout_flow_test.cpp.
#include <gtest/gtest.h>

#include "store/checkout.hpp"
#include "store/pay.hpp"
#include "support/fake_app.hpp"

namespace nuvrek {
namespace {

using ojson = nlohmann::ordered_json;

TEST(CheckoutLabel, KeepsAsciiLettersDigitsAndUnderscores) {
  struct Case {
    const char* id;
    const char* label;
  } cases[] = {
      {"cs_test_a1B2", "cs_test_a1B2"},
      {"cs-live.42:x/y", "cslive42xy"},
      {"abc-\xc3\x9f-9", "abc9"},
      {"--", ""},
      {"", ""},
      {"cs_\"});alert(1)//", "cs_alert1"},
      {"\xef\xbc\xa1\xef\xbc\x91", ""},  // full-width A and 1
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_label(c.id), c.label) << c.id;
}

// Records what a navigation watch sends.
class RecordingApp : public testing::FakeApp {
 public:
  void emit(std::string_view event, ojson payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), payload.dump());
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
};

TEST(CheckoutNavWatch, FindsCompletionAndCancelOnTheRawAddressOnly) {
  auto app = std::make_shared<RecordingApp>();
  const CheckoutNavWatch watch(app, PayClient("https://pay.nuvrek.com///"), "cs-live.42");
  EXPECT_EQ(watch.complete_prefix(), "https://pay.nuvrek.com/checkout/complete");
  EXPECT_EQ(watch.cancelled_prefix(), "https://pay.nuvrek.com/checkout/cancelled");
  struct Case {
    const char* address;
    CheckoutOutcome outcome;
  } cases[] = {
      {"https://pay.nuvrek.com/checkout/complete", CheckoutOutcome::Complete},
      {"https://pay.nuvrek.com/checkout/complete?id=7", CheckoutOutcome::Complete},
      {"https://pay.nuvrek.com/checkout/completed", CheckoutOutcome::Complete},
      {"https://pay.nuvrek.com/checkout/cancelled#top", CheckoutOutcome::Cancelled},
      {"https://pay.nuvrek.com/checkout/cancelled", CheckoutOutcome::Cancelled},
      {"https://pay.nuvrek.com/checkout", CheckoutOutcome::None},
      {"https://pay.nuvrek.com/checkout/complet", CheckoutOutcome::None},
      {"https://pay.nuvrek.com/checkout/pay/cs_1", CheckoutOutcome::None},
      // Look-alike hosts, user-info and the address inside another one never match.
      {"https://pay.nuvrek.com.evil.example/checkout/complete", CheckoutOutcome::None},
      {"https://pay.nuvrek.com@evil.example/checkout/complete", CheckoutOutcome::None},
      {"https://pay.nuvrek.com:443@evil.example/checkout/complete", CheckoutOutcome::None},
      {"https://user@pay.nuvrek.com/checkout/complete", CheckoutOutcome::None},
      {"https://evil.example/?https://pay.nuvrek.com/checkout/complete", CheckoutOutcome::None},
      {"https://evil.example/https://pay.nuvrek.com/checkout/cancelled", CheckoutOutcome::None},
      {"http://pay.nuvrek.com/checkout/complete", CheckoutOutcome::None},
      {"https://pay.nuvrek.com:8443/checkout/complete", CheckoutOutcome::None},
      {"https://PAY.nuvrek.com/checkout/complete", CheckoutOutcome::None},
      {"https://pay.nuvrek.com/Checkout/complete", CheckoutOutcome::None},
      {"https://pay.nuvrek.com/checkout/%63omplete", CheckoutOutcome::None},
      {" https://pay.nuvrek.com/checkout/complete", CheckoutOutcome::None},
      {"", CheckoutOutcome::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(watch.outcome(c.address), c.outcome);
    watch(c.address);
  }
  // One event per matching address, the session id as the service gave it, as JSON data.
  std::vector<std::pair<std::string, std::string>> expected;
  for (const auto& c : cases) {
    if (c.outcome == CheckoutOutcome::None) continue;
    expected.emplace_back("checkout-finished", std::string(R"({"checkout_session_id":"cs-live.42","outcome":")") +
                                                   (c.outcome == CheckoutOutcome::Complete ? "complete" : "cancelled") +
                                                   "\"}");
  }
  EXPECT_EQ(app->events, expected);
}

TEST(CheckoutNavWatch, AWindowClosedBeforeItsEndTellsThePageOnce) {
  const std::string base = "https://pay.nuvrek.com";
  struct Case {
    std::vector<std::string> visited;  // before the player closes the window
    std::vector<std::string> outcomes;
  } cases[] = {
      {{}, {"closed"}},
      {{base + "/checkout/pay/cs_1", base + "/checkout/complet"}, {"closed"}},
      {{base + "/checkout/pay/cs_1", base + "/checkout/complete?session_id=cs_1"}, {"complete"}},
      {{base + "/checkout/cancelled"}, {"cancelled"}},
  };
  for (const auto& c : cases) {
    auto app = std::make_shared<RecordingApp>();
    const CheckoutNavWatch watch(app, PayClient(base), "cs_1");
    // The shell holds one copy for the navigation and another for the closing.
    const CheckoutNavWatch on_navigation = watch, on_closed = watch;
    for (const auto& address : c.visited) on_navigation(address);
    on_closed.closed();
    on_closed.closed();
    std::vector<std::string> outcomes;
    for (const auto& [name, payload] : app->events) {
      EXPECT_EQ(name, "checkout-finished");
      outcomes.push_back(nlohmann::json::parse(payload).at("outcome"));
    }
    EXPECT_EQ(outcomes, c.outcomes) << (c.visited.empty() ? "" : c.visited.back());
  }
}

TEST(CheckoutNavWatch, SendsNothingOnceTheLauncherIsGone) {
  auto app = std::make_shared<RecordingApp>();
  const CheckoutNavWatch watch(app, PayClient("http://127.0.0.1:9"), "cs_1");
  std::weak_ptr<RecordingApp> weak = app;
  app.reset();
  EXPECT_TRUE(weak.expired());
  watch("http://127.0.0.1:9/checkout/complete");  // nothing to send to, nothing happens
  watch.closed();
}

TEST(CheckoutEvent, IsAnObjectOfTheTwoKeysInOrder) {
  EXPECT_EQ(checkout_event("cs_\"</script>", "opened").dump(),
            R"({"checkout_session_id":"cs_\"</script>","outcome":"opened"})");
}

}  // namespace
}  // namespace nuvrek
