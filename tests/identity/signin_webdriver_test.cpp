// The sign-in screen's button on the real launcher, driven through WebKitWebDriver: the
// launcher opens the local provider in the desktop's browser (the test browser), lands signed
// in and shows the shell; started again, it restores the session from the keyring.
//
// The program re-runs itself on a D-Bus session of its own with a keyring of its own
// (scripts/session's keyring part), so that its launcher never meets another test's.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "common/encoding.hpp"
#include "support/idp_peer.hpp"
#include "platform/secret_store.hpp"
#include "identity/session.hpp"
#include "support/free_port.hpp"
#include "support/private_bus.hpp"

namespace {

namespace fs = std::filesystem;
using nuvrek::testing::free_port;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string LAUNCHER = NUVREK_BINARY_DIR "/launcher/nuvrek-launcher";

// WebKitWebDriver with the given variables added to the test's environment; stopped at the end.
class Driver {
 public:
  Driver(int port, const std::map<std::string, std::string>& env, const fs::path& log) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string port_arg = "--port=" + std::to_string(port);
    std::vector<char*> args = {const_cast<char*>("/usr/bin/WebKitWebDriver"), const_cast<char*>("--host=127.0.0.1"),
                               port_arg.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Driver() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

template <typename F>
bool eventually(F&& done, std::chrono::seconds limit = 90s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// One WebDriver session on the launcher: its page, scripts, a screenshot.
class Launcher {
 public:
  explicit Launcher(httplib::Client& client) : client_(client) {
    json capabilities = {{"capabilities",
                          {{"alwaysMatch",
                            {{"webkitgtk:browserOptions", {{"binary", LAUNCHER}, {"args", {"--automation"}}}}}}}}};
    // WebKitWebDriver gives up on a browser that is slow to start (a sanitizer build on a busy
    // machine can be), so a session is asked for a few times.
    for (int attempt = 0; attempt < 3 && session_.empty(); ++attempt) {
      auto created = client_.Post("/session", capabilities.dump(), "application/json");
      if (created && created->status == 200) session_ = json::parse(created->body)["value"]["sessionId"];
    }
  }
  ~Launcher() {
    if (!session_.empty()) client_.Delete("/session/" + session_);
  }
  bool ok() const { return !session_.empty(); }
  json script(const std::string& body) {
    json request = {{"script", body}, {"args", json::array()}};
    auto reply = client_.Post("/session/" + session_ + "/execute/sync", request.dump(), "application/json");
    return reply ? json::parse(reply->body, nullptr, false)["value"] : json("no reply");
  }
  void screenshot(const fs::path& file) {
    auto reply = client_.Get("/session/" + session_ + "/screenshot");
    if (!reply || reply->status != 200) return;
    const auto png = nuvrek::base64_decode(json::parse(reply->body)["value"].get<std::string>());
    if (png) std::ofstream(file, std::ios::binary) << *png;
  }

 private:
  httplib::Client& client_;
  std::string session_;
};

constexpr const char* SHOWS_SHELL =
    "const b = document.querySelector('[aria-label=\"Account menu\"]');"
    "return document.querySelector('.shell') !== null && b !== null && b.textContent.includes('Ada Pilot');";
constexpr const char* SHOWS_SIGN_IN =
    "const b = [...document.querySelectorAll('button')].find(b => b.textContent.includes('Sign in with NUVREK'));"
    "return b !== undefined && !b.disabled;";

TEST(SignInWebDriver, ButtonSignsInAndTheNextStartRestores) {
  const nuvrek::testing::TestBrowserHome browser;  // this process's XDG folders
  const fs::path& home = browser.path();
  setenv("NUVREK_TEST_BROWSER_ACTION", "login", 1);
  nuvrek::testing::IdpPeer peer(nuvrek::testing::random_loopback_host());
  const std::map<std::string, std::string> env = {
      {"HOME", home.string()},
      {"XDG_CACHE_HOME", (home / "cache").string()},
      {"NUVREK_CONFIG_PATH", (home / "launcher.json").string()},
      {"NUVREK_ISSUER", peer.issuer()},
      {"NUVREK_CLIENT_ID", peer.client_id()},
      {"ASAN_OPTIONS", "detect_leaks=0"},
  };
  const int port = free_port();
  Driver driver(port, env, home / "driver.txt");
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(120);
  ASSERT_TRUE(eventually([&] {
    auto status = client.Get("/status");
    return status && status->status == 200;
  }));

  nuvrek::OsSecretStore entry(nuvrek::secret_service_name(peer.issuer().substr(7, peer.issuer().find(':', 7) - 7)));
  {
    Launcher launcher(client);
    ASSERT_TRUE(launcher.ok());
    ASSERT_TRUE(eventually([&] { return launcher.script(SHOWS_SIGN_IN) == true; }));
    launcher.script(
        "[...document.querySelectorAll('button')].find(b => b.textContent.includes('Sign in with NUVREK')).click();"
        "return null;");
    ASSERT_TRUE(eventually([&] { return launcher.script(SHOWS_SHELL) == true; }))
        << launcher.script("return document.getElementById('root').innerText");
    EXPECT_TRUE(entry.get(nuvrek::REFRESH_TOKEN_ACCOUNT).value());
    launcher.screenshot(fs::path(NUVREK_BINARY_DIR) / "tests" / "signin_webdriver_signed_in.png");
  }
  {
    // The next start: straight to the shell, from the stored refresh token.
    Launcher launcher(client);
    ASSERT_TRUE(launcher.ok());
    ASSERT_TRUE(eventually([&] { return launcher.script(SHOWS_SHELL) == true; }))
        << launcher.script("return document.getElementById('root').innerText");
  }
  (void)entry.remove(nuvrek::REFRESH_TOKEN_ACCOUNT);
}

}  // namespace

int main(int argc, char** argv) {
  return nuvrek::testing::run_tests_on_private_bus(argc, argv, "NUVREK_TEST_PRIVATE_KEYRING", nuvrek::testing::Keyring::OfItsOwn);
}
