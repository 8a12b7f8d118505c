// The launch of the sample game by the real launch code from a real install folder: what the
// game finds (environment, working folder, descriptors, its own session, the bridge and its
// host), the running and stopped events in order, a game that ends at once, and each refusal with
// nothing left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/encoding.hpp"
#include "config/hosts.hpp"
#include "config/settings.hpp"
#include "identity/idp.hpp"
#include "identity/session.hpp"
#include "launch/bridge_server.hpp"
#include "launch/launch.hpp"
#include "platform/linux/process.hpp"
#include "platform/linux/secret_store.hpp"
#include "support/env_table.hpp"
#include "support/fake_app.hpp"
#include "support/ok.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

namespace nuvrek {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const fs::path SAMPLE_GAME = fs::path(NUVREK_BINARY_DIR) / "dev/game/nuvrek_sample_game";

// Keeps every event, and lets a test wait for the n-th.
class RecordingApp final : public testing::FakeApp {
 public:
  void emit(std::string_view event, nlohmann::ordered_json payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::string(event) + " " + payload.dump());
    }
    changed_.notify_all();
  }
  std::vector<std::string> wait_for(std::size_t n, std::chrono::seconds limit = 30s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return events_.size() >= n; });
    return events_;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

const std::string RUNNING = R"(game-status {"game":"quenthara","running":true,"exit_code":null})";
std::string stopped(const std::string& code) {
  return R"(game-status {"game":"quenthara","running":false,"exit_code":)" + code + "}";
}

std::string id_token() {
  const std::string claims = R"({"sub":"pilot-1","exp":1,"name":"Pilot One"})";
  return "h." + base64url_encode(reinterpret_cast<const std::uint8_t*>(claims.data()), claims.size()) + ".s";
}

// A bridge host with the player of id_token() and no store: every checkout is unavailable.
class PlayerHost final : public BridgeHost {
 public:
  Result<BridgeIdentity, HostError> session() override { return BridgeIdentity{id_token(), "pilot-1", "Pilot One"}; }
  Status<HostError> checkout(std::string_view, std::string_view) override {
    return Err{HostError::unavailable("no store here")};
  }
};

json read_json(const fs::path& p) {
  std::ifstream f(p);
  return json::parse(f, nullptr, false);
}

json wait_for_report(const fs::path& p) {
  for (int i = 0; i < 3000 && !fs::exists(p); ++i) std::this_thread::sleep_for(10ms);
  return read_json(p);
}

// Sockets this process holds open (a bridge's listener among them while it serves).
std::set<std::string> open_sockets() {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = fs::read_symlink(e.path(), ec).string();
    if (target.rfind("socket:", 0) == 0) out.insert(target);
  }
  return out;
}

class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_dir_ = dir_.path() / "Games" / "Quenthara";
    fs::create_directories(install_dir_);
    fs::copy_file(SAMPLE_GAME, install_dir_ / hosts::QUENTHARA_EXE);
    // No variable of the test's own environment reaches the settings.
    auto loaded = read_settings(Environment::Live, dir_.path() / "launcher.json", testing::env_table({}));
    ASSERT_OK(loaded);
    *settings_.lock() = std::move(loaded).value();
    settings_.lock()->games["quenthara"].install_dir = install_dir_;
    // Signed in without a refresh token: nothing goes to the keyring, and no renewal is due.
    ASSERT_OK(session_.adopt_locked({"access-1", id_token(), std::nullopt, 3600, std::nullopt}));
    for (const char* v : {"NUVREK_SAMPLE_GAME_REPORT", "NUVREK_SAMPLE_GAME_CALLS", "NUVREK_SAMPLE_GAME_HOLD",
                          "NUVREK_SAMPLE_GAME_EXIT_CODE"})
      ::unsetenv(v);
  }

  bool running(const std::string& id) { return running_->lock()->contains(id); }
  CommandReply launch(const std::string& game, std::function<bool(Task)> start_watch = {}) {
    LaunchTarget target{running_, session_, settings_, std::make_shared<PlayerHost>(), processes_, unfinished_};
    if (start_watch) target.start_watch = std::move(start_watch);
    return launch_game(app_, target, game);
  }
  // Processes anywhere on the system that run this test's copy of the game.
  std::vector<std::string> games_running() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
      std::error_code ec;
      if (fs::read_symlink(e.path() / "exe", ec) == install_dir_ / hosts::QUENTHARA_EXE)
        out.push_back(e.path().filename().string());
    }
    return out;
  }

  testing::TempDir dir_;
  fs::path install_dir_;
  Guarded<LauncherConfig> settings_;
  std::shared_ptr<Guarded<RunningGames>> running_ = std::make_shared<Guarded<RunningGames>>();
  SessionStore session_{std::make_shared<IdpClient>(std::string(hosts::ISSUER), "launch-test"),
                        std::make_shared<OsSecretStore>(secret_service_name("launch-test.invalid")), unix_now};
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  PosixProcessStarter processes_;
  // The install's check of the folder, as the launcher hands it in: here every folder is finished.
  UnfinishedInstall unfinished_ = [](const GameInfo&, const fs::path&) { return false; };
};

TEST_F(LaunchTest, TheSampleGameStartsReachesTheBridgeAndItsEndIsReported) {
  const fs::path report = dir_.path() / "report.json", quit = dir_.path() / "quit";
  ::setenv("NUVREK_SAMPLE_GAME_REPORT", report.c_str(), 1);
  ::setenv("NUVREK_SAMPLE_GAME_CALLS", "session,checkout:quenthara.marks_500,checkout:other.gold", 1);
  ::setenv("NUVREK_SAMPLE_GAME_HOLD", quit.c_str(), 1);
  ::setenv("NUVREK_SAMPLE_GAME_EXIT_CODE", "3", 1);
  ::setenv("NUVREK_LAUNCH_TEST_MARK", "inherited", 1);
  ::setenv("NUVREK_LAUNCHER_GAME", "stale", 1);
  // A descriptor of ours that would be inherited if the launch did not close it.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);

  auto reply = launch("quenthara");
  ::close(leaky);
  ASSERT_OK(reply);
  EXPECT_TRUE(reply->is_null());
  // The running event is out before the reply, and the game is in the table.
  EXPECT_EQ(app_->events(), std::vector<std::string>{RUNNING});
  ASSERT_TRUE(running("quenthara"));
  const std::string address = running_->lock()->at("quenthara").address();
  const std::string secret = running_->lock()->at("quenthara").secret();

  const json r = wait_for_report(report);
  ASSERT_TRUE(r.is_object()) << "no report from the sample game";
  EXPECT_EQ(fs::path(r["cwd"].get<std::string>()), install_dir_);
  const json& env = r["environment"];
  EXPECT_EQ(env["NUVREK_LAUNCHER_IPC"], "http://" + address);
  EXPECT_EQ(env["NUVREK_LAUNCHER_SECRET"], secret);
  EXPECT_EQ(env["NUVREK_LAUNCHER_GAME"], "quenthara");
  EXPECT_EQ(env["QUENTHARA_SERVER_URL"], std::string(hosts::QUENTHARA_LIVE_SERVER));
  EXPECT_EQ(env["NUVREK_LAUNCH_TEST_MARK"], "inherited");
  // Standard input from /dev/null, output and error ours, nothing else.
  std::set<std::string> fds;
  for (const auto& [fd, target] : r["descriptors"].items()) fds.insert(fd);
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"})) << r["descriptors"].dump();
  EXPECT_EQ(r["descriptors"]["0"], "/dev/null");
  EXPECT_EQ(r["sid"], r["pid"]);  // a session of its own

  const json& calls = r["calls"];
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0]["status"], 200);
  EXPECT_EQ(calls[0]["body"], R"({"id_token":")" + id_token() + R"(","subject":"pilot-1","display_name":"Pilot One"})");
  // The host's checkout fails, which the game learns only as 502.
  EXPECT_EQ(calls[1]["status"], 502);
  EXPECT_EQ(calls[1]["body"], R"({"error":"checkout_unavailable"})");
  EXPECT_EQ(calls[2]["status"], 403);

  // A second launch while it runs is refused and starts no second bridge.
  const auto sockets = open_sockets();
  auto again = launch("quenthara");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "Quenthara is already running.");
  EXPECT_EQ(open_sockets(), sockets);
  EXPECT_EQ(running_->lock()->at("quenthara").address(), address);

  std::ofstream(quit).put('\n');
  EXPECT_EQ(app_->wait_for(2), (std::vector<std::string>{RUNNING, stopped("3")}));
  EXPECT_FALSE(running("quenthara"));
  // Its bridge is gone with it.
  const auto port = static_cast<std::uint16_t>(std::stoi(address.substr(address.find(':') + 1)));
  EXPECT_EQ(testing::connect_loopback(port), -1);
}

TEST_F(LaunchTest, AGameThatEndsAtOnceIsReportedRunningThenStopped) {
  ::setenv("NUVREK_SAMPLE_GAME_REPORT", (dir_.path() / "report.json").c_str(), 1);
  ::setenv("NUVREK_SAMPLE_GAME_CALLS", "", 1);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const std::size_t before = app_->events().size();
    ::setenv("NUVREK_SAMPLE_GAME_EXIT_CODE", std::to_string(i).c_str(), 1);
    ASSERT_OK(launch("quenthara"));
    const auto events = app_->wait_for(before + 2);
    ASSERT_EQ(events.size(), before + 2);
    EXPECT_EQ(events[before], RUNNING);
    EXPECT_EQ(events[before + 1], stopped(std::to_string(i)));
    EXPECT_FALSE(running("quenthara"));
  }
}

TEST_F(LaunchTest, AGameWhoseEndCannotBeWatchedIsEndedAndTheLaunchFails) {
  // A game that would run until told to quit.
  const fs::path quit = dir_.path() / "quit";
  ::setenv("NUVREK_SAMPLE_GAME_REPORT", (dir_.path() / "report.json").c_str(), 1);
  ::setenv("NUVREK_SAMPLE_GAME_CALLS", "", 1);
  ::setenv("NUVREK_SAMPLE_GAME_HOLD", quit.c_str(), 1);
  struct Quit {
    fs::path file;
    ~Quit() { std::ofstream(file).put('\n'); }  // lets a game that was left running end
  } release_game{quit};
  const auto sockets = open_sockets();
  bool asked = false;
  auto reply = launch("quenthara", [&](Task) {
    asked = true;
    return false;  // no thread
  });
  EXPECT_TRUE(asked);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "Couldn't start Quenthara: the launcher could not start a thread to watch it");
  EXPECT_TRUE(games_running().empty());
  EXPECT_TRUE(running_->lock()->empty());
  EXPECT_TRUE(app_->events().empty());
  EXPECT_EQ(open_sockets(), sockets);
  // The next launch, watched, goes ahead.
  std::ofstream(quit).put('\n');
  ASSERT_OK(launch("quenthara"));
  EXPECT_EQ(app_->wait_for(2), (std::vector<std::string>{RUNNING, stopped("0")}));
}

TEST_F(LaunchTest, ARefusedLaunchSendsNothingAndLeavesNothingListening) {
  const fs::path empty_dir = dir_.path() / "empty";
  fs::create_directories(empty_dir);
  const fs::path plain_dir = dir_.path() / "plain";
  fs::create_directories(plain_dir);
  std::ofstream(plain_dir / hosts::QUENTHARA_EXE) << "not a program\n";

  struct Case {
    const char* name;
    std::string game;
    std::function<void()> arrange;
    std::string text;
  } cases[] = {
      {"id in capitals", "QUENTHARA", [] {}, "Unknown game"},
      {"id with a space", "quenthara ", [] {}, "Unknown game"},
      {"no install folder", "quenthara", [&] { settings_.lock()->games.erase("quenthara"); },
       "Quenthara is not installed"},
      {"an empty folder text", "quenthara", [&] { settings_.lock()->games["quenthara"].install_dir = ""; },
       "Quenthara is not installed"},
      {"folder without the game", "quenthara", [&] { settings_.lock()->games["quenthara"].install_dir = empty_dir; },
       "Quenthara is not where it was installed: " + (empty_dir / hosts::QUENTHARA_EXE).string()},
      {"game not executable", "quenthara", [&] { settings_.lock()->games["quenthara"].install_dir = plain_dir; },
       "Couldn't start Quenthara: Permission denied (os error 13)"},
      {"an install that did not finish", "quenthara",
       [&] {
         settings_.lock()->games["quenthara"].install_dir = install_dir_;
         unfinished_ = [&](const GameInfo& game, const fs::path& folder) {
           return game.id == "quenthara" && folder == install_dir_;
         };
       },
       "Quenthara isn't fully installed. Press Update to finish installing it."},
      {"signed out", "quenthara", [&] { session_.clear(); }, "You're signed out. Sign in to continue."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const auto sockets = open_sockets();
    auto reply = launch(c.game);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), c.text);
    EXPECT_EQ(open_sockets(), sockets);
    EXPECT_TRUE(running_->lock()->empty());
    EXPECT_TRUE(app_->events().empty());
  }
}

TEST(LaunchPlan, BuildsTheGamesEnvironmentInOrder) {
  const GameInfo& game = *find_game("quenthara");
  struct Case {
    const char* name;
    std::optional<std::string> server_url;
    std::string expected;
  } cases[] = {
      {"no server in the settings", std::nullopt, std::string(hosts::QUENTHARA_LIVE_SERVER)},
      {"an empty server", "", ""},
      {"a server of the player's", "wss://127.0.0.1:9", "wss://127.0.0.1:9"},
  };
  testing::TempDir dir;
  std::ofstream(dir.path() / hosts::QUENTHARA_EXE) << "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = launch_plan(game, {dir.path(), c.server_url}, "http://127.0.0.1:5", "s3cret");
    ASSERT_TRUE(plan.ok());
    EXPECT_EQ(plan->program, dir.path() / hosts::QUENTHARA_EXE);
    EXPECT_EQ(plan->current_dir, dir.path());
    EXPECT_TRUE(plan->args.empty());
    const std::vector<std::pair<std::string, std::string>> env = {{"NUVREK_LAUNCHER_IPC", "http://127.0.0.1:5"},
                                                                  {"NUVREK_LAUNCHER_SECRET", "s3cret"},
                                                                  {"NUVREK_LAUNCHER_GAME", "quenthara"},
                                                                  {"QUENTHARA_SERVER_URL", c.expected}};
    EXPECT_EQ(plan->env, env);
  }
  // An empty folder text is no folder, even where the working folder holds the game.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  auto empty = launch_plan(game, {fs::path(""), std::nullopt}, "http://127.0.0.1:5", "s");
  fs::current_path(cwd);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind, LaunchPlanError::Kind::NotInstalled);
  // A link to nothing cannot be looked at: the game is missing.
  testing::TempDir linked;
  fs::create_symlink(linked.path() / "gone", linked.path() / hosts::QUENTHARA_EXE);
  auto missing = launch_plan(game, {linked.path(), std::nullopt}, "http://127.0.0.1:5", "s");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, LaunchPlanError::Kind::ExeMissing);
}

}  // namespace
}  // namespace nuvrek
