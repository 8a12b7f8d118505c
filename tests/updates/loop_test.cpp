/*
 * Drives update_loop with a scripted source, host and update, and checks what it does and in which
 * order. The three fakes append to one shared log, so a case can compare the whole sequence of
 * checks, announcements, sleeps and installs in one go. The source hands the next scripted result
 * to a new update, which reads from it whether its download and install succeed. A case ends
 * either when the loop returns after a restart or when the host throws StopLoop from a pause.
 */
#include "updates/loop.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace nuvrek {
namespace {

using Log = std::vector<std::string>;

// What one call of check() gives.
struct Found {
  // The defaults describe a quiet check, so {} is "no release", {Found::Release} a release that
  // works, and {Found::Release, true, false} one that downloads but fails to install.
  enum Kind { Nothing, Error, Release } kind = Nothing;
  bool download_ok = true;
  bool install_ok = true;
};

// Thrown by ScriptedHost::sleep to leave a loop that would otherwise go on pausing and checking.
// It has no base class, so a handler for std::exception would not catch it.
struct StopLoop {};

class ScriptedUpdate final : public PendingUpdate {
 public:
  ScriptedUpdate(Log& log, Found found) : log_(log), found_(found) {}
  std::string version() const override { return "0.2.0"; }
  Status<> download() override {
    log_.push_back("download");
    if (!found_.download_ok) return fail("connection reset");
    return Ok{};
  }
  Status<> install() override {
    log_.push_back("install");
    if (!found_.install_ok) return fail("bad signature");
    return Ok{};
  }

 private:
  // A reference, because the fakes are handed over to update_loop while the test still reads the
  // log afterwards; the log has to outlive them.
  Log& log_;
  Found found_;
};

class ScriptedSource final : public ReleaseSource {
 public:
  ScriptedSource(Log& log, std::deque<Found> script) : log_(log), script_(std::move(script)) {}
  Result<std::unique_ptr<PendingUpdate>> check() override {
    log_.push_back("check");
    // Copied before pop_front destroys the element. Once the script is used up, further checks
    // find nothing.
    const Found next = script_.empty() ? Found{} : script_.front();
    if (!script_.empty()) script_.pop_front();
    if (next.kind == Found::Error) return fail("503 Service Unavailable");
    // A null pointer in a successful result means "no release", which the loop must treat
    // differently from a failed check.
    if (next.kind == Found::Nothing) return std::unique_ptr<PendingUpdate>();
    return std::unique_ptr<PendingUpdate>(std::make_unique<ScriptedUpdate>(log_, next));
  }

 private:
  Log& log_;
  std::deque<Found> script_;
};

// Busy for the first `busy_polls` answers; stops the loop at its `pauses`-th six-hour pause.
class ScriptedHost final : public UpdateHost {
 public:
  ScriptedHost(Log& log, int busy_polls, int pauses) : log_(log), busy_left_(busy_polls), pauses_left_(pauses) {}
  bool busy() override {
    // Counts down on each question: with 3 the answers are yes, yes, yes, then no from there on.
    const bool busy = busy_left_-- > 0;
    log_.push_back(busy ? "busy: yes" : "busy: no");
    return busy;
  }
  void announce(UpdatePhase phase) override { log_.push_back("announce " + to_json(phase).dump()); }
  void clear() override { log_.push_back("clear"); }
  void sleep(std::chrono::nanoseconds d) override {
    // The cast drops fractions of a second, so the suffix keeps a sleep of 30.5 s from passing as
    // "sleep 30".
    log_.push_back("sleep " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) +
                   (d % std::chrono::seconds(1) == d.zero() ? "" : " and a fraction"));
    // Only six-hour pauses count, so the 30 s sleeps between busy polls don't use up the limit.
    // The entry is logged before the throw, which makes "sleep 21600" the last line of a stopped
    // case. A limit of 0 becomes -1 at the first pause and never stops the loop, so it suits only
    // cases that end by themselves.
    if (d == UPDATE_PAUSE && --pauses_left_ == 0) throw StopLoop{};
  }
  void restart() override { log_.push_back("restart"); }

 private:
  Log& log_;
  int busy_left_;
  int pauses_left_;
};

const std::string DOWNLOADING = R"(announce {"phase":"downloading","version":"0.2.0"})";
const std::string WAITING = R"(announce {"phase":"waiting","version":"0.2.0"})";
const std::string INSTALLING = R"(announce {"phase":"installing","version":"0.2.0"})";

struct Case {
  const char* name;
  std::deque<Found> checks;
  // The failed download sets 5 although its log holds no question: asking at all would show up
  // there as "busy: yes".
  int busy_polls;
  int pauses;  // the loop is stopped at this pause unless it ends by itself first
  Log expected;
  std::string stderr_text;
};

TEST(UpdateLoop, FollowsItsScript) {
  const Found release{Found::Release};
  const std::vector<Case> cases = {
      {"no release ever: a check at start and after each pause, nothing announced",
       {{}, {}, {}},
       0,
       3,
       {"check", "sleep 21600", "check", "sleep 21600", "check", "sleep 21600"},
       ""},
      {"a failing check: one line a pass",
       {{Found::Error}, {Found::Error}},
       0,
       2,
       {"check", "sleep 21600", "check", "sleep 21600"},
       "[update] couldn't read the release feed: 503 Service Unavailable\n"
       "[update] couldn't read the release feed: 503 Service Unavailable\n"},
      {"not busy: downloading, installing, restart, and the task ends without a sleep",
       {release},
       0,
       0,
       {"check", DOWNLOADING, "download", "busy: no", INSTALLING, "install", "restart"},
       ""},
      {"busy for three polls: one waiting, four questions, a 30 s sleep after each of the first three",
       {release},
       3,
       0,
       {"check", DOWNLOADING, "download", "busy: yes", WAITING, "sleep 30", "busy: yes", "sleep 30", "busy: yes",
        "sleep 30", "busy: no", INSTALLING, "install", "restart"},
       ""},
      {"a failed download: cleared, no waiting or installing, paused, found again",
       {{Found::Release, false}, {}},
       5,
       2,
       {"check", DOWNLOADING, "download", "clear", "sleep 21600", "check", "sleep 21600"},
       "[update] downloading 0.2.0 failed: connection reset\n"},
      {"a failed install: cleared; the next pass downloads again before it installs",
       {{Found::Release, true, false}, release},
       0,
       5,
       {"check", DOWNLOADING, "download", "busy: no", INSTALLING, "install", "clear", "sleep 21600", "check",
        DOWNLOADING, "download", "busy: no", INSTALLING, "install", "restart"},
       "[update] installing 0.2.0 failed: bad signature\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Log log;
    ::testing::internal::CaptureStderr();
    bool stopped = false;
    try {
      update_loop(std::make_unique<ScriptedSource>(log, c.checks),
                  std::make_unique<ScriptedHost>(log, c.busy_polls, c.pauses));
    } catch (const StopLoop&) {
      stopped = true;
    }
    // Ends the capture before the expectations run; catching StopLoop above makes sure this is
    // reached for stopped cases too.
    const std::string err = ::testing::internal::GetCapturedStderr();
    // A script ending in a pause must have been cut off by StopLoop, and one ending in "restart"
    // must have returned by itself.
    EXPECT_EQ(stopped, c.expected.back() == "sleep 21600");
    EXPECT_EQ(log, c.expected);
    EXPECT_EQ(err, c.stderr_text);
  }
}

}  // namespace
}  // namespace nuvrek
