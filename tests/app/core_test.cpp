/*
 * Tests how the launcher's Core is assembled and what its parts rely on. An issuer address is
 * reduced to the host that names the keyring entry, settings from a file and an environment lookup
 * feed Core::create, and the finished Core is read back member by member. The CoreCreate tests
 * share a temporary folder and mostly pass a lookup over their own table; one leaves the lookup
 * out, so that the real process variables count. The last test follows a bridge handle through
 * moves, replacement and destruction.
 */
#include "app/core.hpp"
#include "support/ok.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "identity/idp.hpp"
#include "identity/session.hpp"
#include "platform/linux/secret_store.hpp"
#include "support/env_table.hpp"
#include "support/temp_dir.hpp"

namespace nuvrek {
namespace {

namespace fs = std::filesystem;

TEST(CredentialServiceName, IsTheIssuersNormalisedHost) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"https://id.nuvrek.com/realms/nuvrek", "id.nuvrek.com"},
      {"https://id.nuvrek.com:8443/realms/nuvrek", "id.nuvrek.com"},
      {"http://127.0.0.1:9000/realms/dev", "127.0.0.1"},
      {"HTTPS://ID.Nuvrek.COM/Realms/Nuvrek", "id.nuvrek.com"},
      {"https://bücher.example/realms", "xn--bcher-kva.example"},
      {"https://xn--bcher-kva.example./", "xn--bcher-kva.example."},
      {"http://0x7f.1/", "127.0.0.1"},
      {"http://[0:0::1]:8080/", "[::1]"},
      {"https://user:pw@id.nuvrek.com/", "id.nuvrek.com"},
      {"  https://id.nuvrek.com/  ", "id.nuvrek.com"},
      {"sso://Id.Nuvrek.COM:99/realm", "Id.Nuvrek.COM"},  // a non-special scheme keeps its opaque host
      {"mailto:id@nuvrek.com", ""},                       // absolute, but no host
      {"file:///etc/issuer", ""},
      {"", ""},
      {"not a url", ""},
      {"/realms/nuvrek", ""},
      {"https://id.nuvrek.com:99999/", ""},
      {"https://", ""},
  };
  for (const auto& [issuer, host] : cases) {
    SCOPED_TRACE(issuer);
    // Text without a usable host is no error here: it gives the fixed words around empty
    // parentheses, so all such issuers share one name.
    EXPECT_EQ(credential_service_name(issuer), std::string("NUVREK Games launcher (") + host + ")");
  }
}

// Tests fill env_ before they call env(), since the lookup is made from the table at that moment.
class CoreCreate : public ::testing::Test {
 protected:
  EnvLookup env() const { return testing::env_table(env_); }

  testing::TempDir tmp_;
  // Members are initialised in declaration order, so dir_ has to stay below tmp_, whose path it
  // takes.
  const fs::path dir_ = tmp_.path();
  std::map<std::string, std::string> env_;
};

TEST_F(CoreCreate, AFailedSettingsLoadGivesItsTextUnchanged) {
  const fs::path unreadable = dir_ / "launcher.json";  // a folder: it exists but cannot be read
  fs::create_directory(unreadable);
  const fs::path invalid = dir_ / "invalid.json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before anything reads it. The content is well-formed JSON whose issuer has the wrong
  // type.
  std::ofstream(invalid) << "{\"issuer\": 5}";

  for (const fs::path& path : {unreadable, invalid}) {
    SCOPED_TRACE(path);
    // The direct read supplies the expected text, so the comparison below fails if Core::create
    // adds a prefix or rewords the message.
    auto expected = read_settings(Environment::Live, path, env());
    ASSERT_FALSE(expected.ok());
    auto core = Core::create(path, env());
    ASSERT_FALSE(core.ok());
    EXPECT_EQ(core.error(), expected.error());
  }
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
  // reason after the colon is left open.
  EXPECT_EQ(Core::create(unreadable, env()).error().rfind("cannot read " + unreadable.string() + ": ", 0), 0u);
  EXPECT_EQ(Core::create(invalid, env()).error().rfind(invalid.string() + " is not valid launcher settings: ", 0), 0u);
}

TEST_F(CoreCreate, BuildsEveryMemberFromTheLoadedSettings) {
  // Each value has a form that normalising would change (capitals, a port, trailing slashes), so
  // the checks below can tell members that keep the given text from those that derive their own.
  env_ = {{"NUVREK_ISSUER", "https://ID.Example.test:8443/realms/dev"},
          {"NUVREK_CLIENT_ID", "launcher-dev"},
          {"NUVREK_PAY_URL", "http://127.0.0.1:4010/pay///"}};
  const fs::path path = dir_ / "missing" / "launcher.json";
  auto created = Core::create(path, env());
  ASSERT_OK(created);
  std::shared_ptr<Core> core = created.value();

  EXPECT_EQ(core->settings_path, path);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));  // a missing file is read as defaults, nothing written
  EXPECT_EQ(core->pay.base(), "http://127.0.0.1:4010/pay");
  EXPECT_EQ(core->idp->issuer(), "https://ID.Example.test:8443/realms/dev");  // unchanged
  EXPECT_EQ(core->idp->client_id(), "launcher-dev");
  EXPECT_EQ(core->idp->scopes(), (std::vector<std::string>{"openid", "profile", "email", "offline_access"}));
  // The pointer form of dynamic_cast yields null for another store type, so the assertion has to
  // come before service() is called.
  auto* store = dynamic_cast<OsSecretStore*>(&core->session->secrets());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->service(), "NUVREK Games launcher (id.example.test)");
  {
    auto settings = core->settings.lock();
    EXPECT_EQ(settings->issuer, "https://ID.Example.test:8443/realms/dev");
    EXPECT_EQ(settings->pay_url, "http://127.0.0.1:4010/pay///");  // the record keeps what was given
  }
  // The tables start empty, so the launcher counts as idle. The running table is reached from a
  // task thread, as everywhere else.
  std::thread([&] { EXPECT_TRUE(core->running.lock()->empty()); }).join();
  EXPECT_TRUE(core->installing.lock()->empty());
}

TEST(ProcessEnv, GivesAValueOnlyWhenItIsSetAndValidUtf8) {
  // Each test runs in a process of its own, so changing the environment here touches no other.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {std::nullopt, std::nullopt},    {"", ""}, {"/srv/Spiele/Ærø", "/srv/Spiele/Ærø"}, {"/srv/\xFF", std::nullopt},
      {"\xC0\xAF", std::nullopt},       // overlong "/"
      {"\xED\xA0\x80", std::nullopt},   // a surrogate
      {"tail \xE2\x82", std::nullopt},  // cut short
  };
  // The lookup is made once, before the loop sets any variable, so it must read the environment at
  // each call and not from an early copy.
  const EnvLookup env = process_env();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "NUVREK_CORE_TEST_VALUE_" + std::to_string(i);
    // Case 0 sets nothing and expects no value, while case 1 sets an empty string and expects that
    // empty string back: unset and empty stay distinct.
    if (cases[i].first) {
      ASSERT_EQ(::setenv(name.c_str(), cases[i].first->c_str(), 1), 0);
    }
    EXPECT_EQ(env(name), cases[i].second) << i;
    ::unsetenv(name.c_str());
  }
}

TEST_F(CoreCreate, ReadsTheProcessEnvironment) {
  for (const char* name :
       {"NUVREK_PAY_URL", "NUVREK_GAMES_CDN", "NUVREK_GAME_QUENTHARA_SERVER_URL", "NUVREK_GAME_QUENTHARA_DIR"})
    ::unsetenv(name);
  ::setenv("NUVREK_ISSUER", "", 1);
  ::setenv("NUVREK_CLIENT_ID", "\xFF", 1);  // not UTF-8: as if unset
  // Both variables are removed right after this call and before the assertion, which could
  // otherwise leave the test early with them still set.
  auto created = Core::create(dir_ / "launcher.json");
  ::unsetenv("NUVREK_ISSUER");
  ::unsetenv("NUVREK_CLIENT_ID");
  ASSERT_OK(created);
  // An issuer that is set but empty replaces the default, whereas the undecodable client id falls
  // back to it.
  EXPECT_EQ(created.value()->idp->issuer(), "");
  EXPECT_EQ(created.value()->idp->client_id(), "nuvrek-games-desktop");
  auto* store = dynamic_cast<OsSecretStore*>(&created.value()->session->secrets());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->service(), "NUVREK Games launcher ()");
}

// The first callback adds 1 and the second adds 10, so the total shows which one ran and how
// often: 0 after the erase, 1 after the replacement, 11 at the end. A repeated stop would show as
// 12 or 21.
TEST(BridgeHandle, StopsItsBridgeOnceWhenDropped) {
  int stops = 0;
  {
    RunningGames running;
    running.emplace("quenthara", BridgeHandle([&] { ++stops; }, "secret", "127.0.0.1:40000"));
    BridgeHandle moved = std::move(running.at("quenthara"));
    running.erase("quenthara");  // the moved-from entry stops nothing
    EXPECT_EQ(stops, 0);
    // The temporary on the right also dies at the end of this statement. Having been moved from,
    // it must not call its callback, or stops would already be 11.
    moved = BridgeHandle([&] { stops += 10; }, "other", "127.0.0.1:40001");  // replacing stops the old
    EXPECT_EQ(stops, 1);
  }
  EXPECT_EQ(stops, 11);
}

}  // namespace
}  // namespace nuvrek
