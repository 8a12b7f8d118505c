// install_game and game_available against the development content host, with builds signed by
// make_build and minisign, and with the host's faults.
#include <gtest/gtest.h>

#include <thread>

#include "dispatch/tasks.hpp"
#include "install/available.hpp"
#include "install/game_install.hpp"
#include "install/install_support.hpp"
#include "install/library.hpp"
#include "net/url.hpp"

namespace nuvrek {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
namespace fs = std::filesystem;
using testing::env_table;
using testing::InstallFixture;

class InstallGame : public InstallFixture {
 protected:
  // install_game with the test's data folder and no waiting between attempts.
  CommandReply install(std::string_view game = "quenthara") { return install_game(*app_, target(), game, deps_); }
  // The answer's text, or "null".
  static std::string answer(const CommandReply& reply) { return reply ? reply.value().dump() : reply.error(); }

  InstallDeps deps_{[this](std::chrono::milliseconds d) { sleeps_.push_back(d); }, steady_now(),
                    env_table({{"XDG_DATA_HOME", data_home_.string()}})};
  std::vector<std::chrono::milliseconds> sleeps_;
};

TEST(ProgressReporter, EmitsTheFirstReportAtMostEveryHundredMillisecondsAndTheLast) {
  testing::RecordingApp app;
  std::chrono::steady_clock::time_point now{};
  ProgressReporter report(app, "quenthara", [&] { return now; });
  const std::pair<int, std::uint64_t> calls[] = {{0, 0},    {50, 10},  {99, 20},   {100, 30}, {150, 40},
                                                 {199, 50}, {201, 60}, {230, 100}, {240, 100}};
  for (const auto& [ms, done] : calls) {
    now = std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(ms);
    report(done, 100);
  }
  EXPECT_EQ(app.progress(), (std::vector<std::string>{"0/100", "30/100", "60/100", "100/100", "100/100"}));
  EXPECT_EQ(app.log()[0].value.dump(), R"({"game":"quenthara","done_bytes":0,"total_bytes":100})");

  testing::RecordingApp empty;
  ProgressReporter(empty, "quenthara", [&] { return now; })(0, 0);
  EXPECT_EQ(empty.progress(), std::vector<std::string>{"0/0"});
}

TEST(ManifestPath, TheGameIdIsOnePathSegment) {
  const std::pair<std::string, std::string> cases[] = {
      {"quenthara", "quenthara"}, {"a/b", "a%2Fb"},
      {"..", "%2E%2E"},           {".", "%2E"},
      {"a.b-c_d~e", "a.b-c_d~e"}, {"we ird", "we%20ird"},
      {"x?y#z", "x%3Fy%23z"},     {"100%", "100%25"},
      {"\xc3\xa9", "%C3%A9"},     {"Q", "Q"},
  };
  for (const auto& [id, segment] : cases)
    EXPECT_EQ(manifest_path(id, "live", "linux-x86_64"), "games/" + segment + "/live/linux-x86_64.json") << id;
}

TEST_F(InstallGame, InstallsWithPacedProgressThatEndsBeforeTheReply) {
  publish(sample());
  // Slow enough for several reports: about three quarters of a second.
  host_->set_rate(4u << 20);
  // The body as the launcher's table has it, on a task thread of the page's dispatch.
  const CommandTable table(
      {{"install_game", {"game"}, RunsOn::Task, [this](const CommandContext&, const PageArgs& a) -> CommandReply {
          NUVREK_TRY(game, a.text("game"));
          return install_game(*app_, target(), game);
        }}});
  std::promise<void> answered;
  Responder responder([&](ordered_json wire) {
    app_->record("reply", std::move(wire));
    answered.set_value();
  });
  // Through the page's dispatch, with the default waits and clock, into this test's data folder.
  ASSERT_TRUE(table.dispatch({}, "install_game", nlohmann::json{{"game", "quenthara"}}, responder, task_runner()));
  ASSERT_EQ(answered.get_future().wait_for(60s), std::future_status::ready);

  const auto log = app_->log();
  ASSERT_GE(log.size(), 4u) << "expected several reports";
  EXPECT_EQ(log.back().what, "reply");
  EXPECT_EQ(log.back().value.dump(), R"({"ok":null})");
  const std::uint64_t total = 5000 + (3u << 20);
  EXPECT_EQ(log.front().value.dump(),
            R"({"game":"quenthara","done_bytes":0,"total_bytes":)" + std::to_string(total) + "}");
  EXPECT_EQ(log[log.size() - 2].value["done_bytes"], total);
  for (std::size_t i = 0; i + 1 < log.size(); ++i) {
    EXPECT_EQ(log[i].what, "game-install");
    if (i == 0) continue;
    EXPECT_GE(log[i].value["done_bytes"], log[i - 1].value["done_bytes"]);
    // Every report but the last comes at least 100 ms after the one before it.
    if (i + 2 < log.size()) {
      EXPECT_GE(log[i].at - log[i - 1].at, 95ms) << "report " << i;
    }
  }

  EXPECT_EQ(stored_folder(), default_folder_);
  // The game's program can be started; the data stays as it was written.
  EXPECT_EQ(fs::status(default_folder_ / hosts::QUENTHARA_EXE).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(default_folder_ / "data" / "a.pak").permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(list()[0].dump(),
            R"({"id":"quenthara","name":"Quenthara","installed":true,"unfinished":false,"install_dir":)" +
                ordered_json(default_folder_.string()).dump() +
                R"(,"running":false,"installed_version":"1.2.0","installed_build":12,"channel":"live"})");
  const auto saved = parse_settings(testing::read_bytes(settings_path_));
  ASSERT_OK(saved);
  EXPECT_EQ(saved->games.at("quenthara").install_dir, default_folder_);
  EXPECT_TRUE(installing_.lock()->empty());
}

TEST_F(InstallGame, RefusalsComeBeforeAnyRequestAndChangeNothing) {
  publish(sample());
  struct Case {
    std::string name, game;
    std::function<void()> arrange;
    std::string answer;
  };
  const Case cases[] = {
      {"another letter case", "Quenthara", [] {}, "Unknown game"},
      {"the game runs", "quenthara", [&] { running_.insert("quenthara"); }, "Close Quenthara before installing it."},
      {"an install of it runs", "quenthara", [&] { installing_.lock()->insert("quenthara"); },
       "Quenthara is already installing."},
      {"no folder stored and no data folder", "quenthara", [&] { folders_.data.reset(); },
       "Couldn't find a folder to install into."},
      {"no manifest key", "quenthara", [&] { manifest_key_.reset(); }, "This launcher can't verify downloads."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const auto installing = *installing_.lock();
    EXPECT_EQ(answer(install(c.game)), c.answer);
    EXPECT_EQ(*installing_.lock(), installing);
    EXPECT_EQ(host_->total_hits(), 0);
    EXPECT_FALSE(stored_folder());
    EXPECT_TRUE(app_->progress().empty());
    running_.clear();
    installing_.lock()->clear();
    folders_.data = data_home_;
    manifest_key_ = testing::dev_manifest_key();
    app_ = std::make_shared<testing::RecordingApp>();
  }
  EXPECT_FALSE(fs::exists(settings_path_));
}

TEST_F(InstallGame, DownloadFailuresAnswerTheirSentenceAndLogTheDetail) {
  const auto other_key = testing::new_key_pair(tmp_.path(), "other").first;
  const std::string unreachable = "Couldn't reach the download server. Check your connection and try again.";
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string answer, line;  // line: the "[install] " line's start
  };
  const std::string manifest = manifest_url_path();
  const Case cases[] = {
      {"the host is down", [&] { reset_launcher("http://127.0.0.1:1/"); }, unreachable,
       "[install] quenthara: Network(\"Failed to connect to 127.0.0.1 port 1"},
      {"the manifest is not there", [&] { host_->fail_next(manifest, 404); }, unreachable,
       "[install] quenthara: Network(\"" + host_->base_url() + manifest + ": 404 Not Found\")\n"},
      {"the host fails four times", [&] { host_->fail_next(manifest, 500, 4); }, unreachable,
       "[install] quenthara: Network(\"" + host_->base_url() + manifest + ": 500 Internal Server Error\")\n"},
      {"signed with another key", [&] { publish(sample(), {}, other_key); },
       "The download couldn't be verified. Try again later.", "[install] quenthara: BadSignature\n"},
      {"a chunk that does not match its id",
       [&] { testing::write_bytes(host_root_ / "games/chunks" / chunks_of("data/a.pak")[2], std::string(65536, 'z')); },
       "Part of the download was damaged. Try again.", "[install] quenthara: Corrupt(\"data/a.pak\")\n"},
      {"a chunk the host fails four times",
       [&] { host_->fail_next("games/chunks/" + chunks_of("data/a.pak")[1], 500, 4); }, unreachable,
       "[install] quenthara: Network(\"" + host_->base_url() + "games/chunks/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(host_root_);
    publish(sample());
    c.arrange();
    ::testing::internal::CaptureStderr();
    const auto reply = install();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer(reply), c.answer);
    EXPECT_EQ(err.rfind(c.line, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(stored_folder());
    EXPECT_TRUE(installing_.lock()->empty());
    if (fs::exists(data_home_)) {
      for (const auto& e : fs::recursive_directory_iterator(data_home_)) {
        EXPECT_FALSE(e.path().string().ends_with(".partial")) << e.path();
      }
    }
    reset_launcher(host_->base_url());
  }
}

TEST_F(InstallGame, ASecondInstallWhileOneRunsIsRefusedAndTheFirstFinishes) {
  publish(sample());
  host_->set_rate(4u << 20);
  std::promise<CommandReply> first;
  std::thread running([&] { first.set_value(install()); });
  while (app_->progress().empty()) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(answer(install()), "Quenthara is already installing.");
  running.join();
  EXPECT_EQ(answer(first.get_future().get()), "null");
  EXPECT_EQ(stored_folder(), default_folder_);
  EXPECT_TRUE(installing_.lock()->empty());
}

TEST_F(InstallGame, AStoredFolderIsUsedAsItIsAndABuildInPlaceDownloadsNothing) {
  publish(sample());
  const fs::path chosen = tmp_.path() / "not yet" / "Q";
  settings_.lock()->games["quenthara"].install_dir = chosen;
  EXPECT_EQ(answer(install()), "null");
  EXPECT_TRUE(fs::exists(chosen / hosts::QUENTHARA_EXE));
  EXPECT_FALSE(fs::exists(default_folder_));
  const int downloads = host_->total_hits();

  app_ = std::make_shared<testing::RecordingApp>();
  fs::remove(chosen / INSTALL_STATE_FILE);
  EXPECT_EQ(answer(install()), "null");
  // Only the manifest and its signature were fetched again.
  EXPECT_EQ(host_->total_hits(), downloads + 2);
  const std::string total = std::to_string(5000 + (3u << 20));
  EXPECT_EQ(app_->progress(), (std::vector<std::string>{"0/" + total, total + "/" + total}));
  EXPECT_EQ(read_installed_build(chosen), 12u);
  EXPECT_EQ(stored_folder(), chosen);
}

TEST_F(InstallGame, AnInstallThatEndsAfterTheExecutableLeavesAFolderToUpdateNotToPlay) {
  publish(sample());
  // A folder chosen before the install, which the install then fills.
  const fs::path chosen = tmp_.path() / "games" / "Q";
  settings_.lock()->games["quenthara"].install_dir = chosen;
  host_->fail_next("games/chunks/" + chunks_of("data/a.pak")[1], 500, 4);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(answer(install()), "Couldn't reach the download server. Check your connection and try again.");
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(fs::exists(chosen / hosts::QUENTHARA_EXE));
  ASSERT_FALSE(fs::exists(chosen / "data" / "a.pak"));
  auto entry = list()[0];
  EXPECT_EQ(entry["installed"], true);
  EXPECT_EQ(entry["unfinished"], true);
  EXPECT_TRUE(unfinished_install(*find_game("quenthara"), chosen));

  // Update finishes the install.
  EXPECT_EQ(answer(install()), "null");
  entry = list()[0];
  EXPECT_EQ(entry["unfinished"], false);
  EXPECT_EQ(entry["installed_build"], 12);
  EXPECT_FALSE(unfinished_install(*find_game("quenthara"), chosen));
}

TEST_F(InstallGame, ABuildWithoutTheExecutableIsInstalledButNotStored) {
  publish({{"data/a.pak", "data"}});
  EXPECT_EQ(answer(install()), "The download finished but Quenthara isn't playable. Try again.");
  EXPECT_EQ(read_installed_version(default_folder_), "1.2.0");
  EXPECT_FALSE(stored_folder());
  EXPECT_EQ(list()[0]["install_dir"], nullptr);
}

TEST_F(InstallGame, AFailedSaveAnswersItsTextAndKeepsTheFolderInMemory) {
  publish(sample(1000));
  fs::remove_all(settings_path_.parent_path());
  testing::write_bytes(settings_path_.parent_path(), "a file where the folder was");
  EXPECT_EQ(answer(install()), "Not a directory (os error 20)");
  EXPECT_EQ(stored_folder(), default_folder_);
  EXPECT_EQ(list()[0]["installed"], true);
  EXPECT_TRUE(installing_.lock()->empty());
}

class GameAvailable : public InstallFixture {
 protected:
  std::string available(std::string_view game = "quenthara") {
    return game_available(settings_, manifest_key_, game, [](std::chrono::milliseconds) {}).dump();
  }
};

TEST_F(GameAvailable, TheVerifiedManifestsVersionAndBuildOrNull) {
  const auto other_key = testing::new_key_pair(tmp_.path(), "other").first;
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string game, answer;
  };
  const Case cases[] = {
      {"a build", [&] { publish(sample(10)); }, "quenthara", R"({"version":"1.2.0","build":12})"},
      {"no build number",
       [&] {
         publish(sample(10), {"--version", "1.3"});
       },
       "quenthara", R"({"version":"1.3","build":null})"},
      {"another game and platform named inside",
       [&] {
         publish(sample(10));
         const fs::path path = host_root_ / manifest_url_path();
         auto text = nlohmann::ordered_json::parse(testing::read_bytes(path));
         text["game"] = "other";
         text["platform"] = "windows-x86_64";
         testing::write_bytes(path, text.dump());
         ASSERT_EQ(testing::run({NUVREK_BINARY_DIR "/dev/make_build/make_build", "--sign", path.string(), "--key",
                                 testing::dev_secret_key().string()}),
                   0);
       },
       "quenthara", R"({"version":"1.2.0","build":12})"},
      {"an id outside the catalogue, as one path segment",
       [&] {
         publish(sample(10), {"--game", "we ird", "--version", "0.1"});
       },
       "we ird", R"({"version":"0.1","build":null})"},
      {"nothing published", [] {}, "quenthara", "null"},
      {"signed with another key", [&] { publish(sample(10), {}, other_key); }, "quenthara", "null"},
      {"the host fails",
       [&] {
         publish(sample(10));
         host_->fail_next(manifest_url_path(), 500, 4);
       },
       "quenthara", "null"},
      {"the host is down",
       [&] {
         publish(sample(10));
         reset_launcher("http://127.0.0.1:1/");
       },
       "quenthara", "null"},
      {"no key",
       [&] {
         publish(sample(10));
         manifest_key_.reset();
       },
       "quenthara", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(host_root_);
    c.arrange();
    const int before = host_->total_hits();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(available(c.game), c.answer);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    if (c.name == "no key") {
      EXPECT_EQ(host_->total_hits(), before);
    }
    reset_launcher(host_->base_url());
    manifest_key_ = testing::dev_manifest_key();
  }
}

}  // namespace
}  // namespace nuvrek
