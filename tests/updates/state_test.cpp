#include "updates/state.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "support/fake_app.hpp"

namespace nuvrek {
namespace {

// Records each event together with the phase the state held when it was emitted.
class RecordingApp final : public testing::FakeApp {
 public:
  explicit RecordingApp(const UpdateState& state) : state_(state) {}
  struct Event {
    std::string name;
    std::string payload;
    std::optional<UpdatePhase> stored;
  };
  std::vector<Event> events;

  void emit(std::string_view event, nlohmann::ordered_json payload) override {
    events.push_back({std::string(event), payload.dump(), state_.get()});
  }

 private:
  const UpdateState& state_;
};

TEST(UpdateAnnouncement, IsStoredBeforeItIsEmittedAndStaysUntilTheNextOrAFailure) {
  UpdateState state;
  RecordingApp app(state);
  EXPECT_EQ(launcher_update(state).dump(), "null");

  const std::vector<std::pair<UpdatePhase, std::string>> cases = {
      {{UpdatePhase::Phase::Downloading, "0.2.0"}, R"({"phase":"downloading","version":"0.2.0"})"},
      {{UpdatePhase::Phase::Waiting, "0.2.0"}, R"({"phase":"waiting","version":"0.2.0"})"},
      {{UpdatePhase::Phase::Installing, "0.2.0-rc.1"}, R"({"phase":"installing","version":"0.2.0-rc.1"})"},
  };
  for (const auto& [phase, wire] : cases) {
    SCOPED_TRACE(wire);
    announce_update(state, app, phase);
    ASSERT_FALSE(app.events.empty());
    EXPECT_EQ(app.events.back().name, "launcher-update");
    EXPECT_EQ(app.events.back().payload, wire);
    EXPECT_EQ(app.events.back().stored, phase);  // a page that asks on the event reads this phase
    EXPECT_EQ(launcher_update(state).dump(), wire);
  }
  EXPECT_EQ(app.events.size(), cases.size());

  // A failed pass withdraws the phase: stored empty first, then null to the page.
  clear_update(state, app);
  ASSERT_EQ(app.events.size(), cases.size() + 1);
  EXPECT_EQ(app.events.back().name, "launcher-update");
  EXPECT_EQ(app.events.back().payload, "null");
  EXPECT_EQ(app.events.back().stored, std::nullopt);
  EXPECT_EQ(launcher_update(state).dump(), "null");
}

}  // namespace
}  // namespace nuvrek
