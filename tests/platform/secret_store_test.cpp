// The refresh-token store against the session's real Secret Service (gnome-keyring under
// scripts/session). Every test uses service names of its own, so parallel runs never meet.
#include <gtest/gtest.h>

#include <cstdlib>

#include "identity/oidc.hpp"
#include "platform/linux/secret_store.hpp"
#include "support/child_process.hpp"
#include "support/ok.hpp"
#include "support/temp_dir.hpp"

namespace nuvrek {
namespace {

std::string unique_service(std::string_view host) {
  return secret_service_name(std::string(host) + "-" + random_token(9));
}

TEST(OsSecretStore, GetSetReplaceDelete) {
  OsSecretStore store(unique_service("127.0.0.1"));
  auto none = store.get("refresh_token");
  ASSERT_OK(none);
  EXPECT_FALSE(*none);
  EXPECT_OK(store.remove("refresh_token"));  // nothing to delete is success

  ASSERT_OK(store.set("refresh_token", "first"));
  ASSERT_OK(store.set("refresh_token", "second"));
  EXPECT_EQ(store.get("refresh_token").value(), "second");
  EXPECT_FALSE(store.get("other_account").value());

  // Another service (another issuer host) has entries of its own.
  OsSecretStore other(unique_service("id.nuvrek.com"));
  EXPECT_FALSE(other.get("refresh_token").value());

  ASSERT_OK(store.remove("refresh_token"));
  EXPECT_FALSE(store.get("refresh_token").value());
}

TEST(OsSecretStore, EmptyHostStillStores) {
  const std::string service = secret_service_name("");
  EXPECT_EQ(service, "NUVREK Games launcher ()");
  OsSecretStore store(service);
  const std::string account = "test-" + random_token(9);
  ASSERT_OK(store.set(account, "t"));
  EXPECT_EQ(store.get(account).value(), "t");
  EXPECT_OK(store.remove(account));
}

TEST(OsSecretStore, LengthLimitInUtf16Units) {
  OsSecretStore store(unique_service("127.0.0.1"));
  const std::string limit_text = "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
  struct Case {
    std::string secret;
    bool fits;
  } cases[] = {
      {std::string(1280, 'a'), true},
      {std::string(1281, 'a'), false},
      {std::string(1278, 'a') + "\xF0\x9F\x98\x80", true},  // U+1F600 takes two units
      {std::string(1279, 'a') + "\xF0\x9F\x98\x80", false},
      {std::string(1280, 'a').replace(0, 3, "\xC3\xA9\xC3\xA9"), true},  // two-byte UTF-8, one unit each
  };
  for (const auto& c : cases) {
    ASSERT_OK(store.set("refresh_token", "before"));
    auto r = store.set("refresh_token", c.secret);
    EXPECT_EQ(r.ok(), c.fits) << c.secret.size();
    if (c.fits) {
      EXPECT_EQ(store.get("refresh_token").value(), c.secret);
    } else {
      EXPECT_EQ(r.error(), limit_text);
      EXPECT_EQ(store.get("refresh_token").value(), "before");  // nothing written
    }
  }
  EXPECT_OK(store.remove("refresh_token"));
}

// Without a session bus (no address, none in the runtime folder, no display to start one on)
// every operation says that the store could not be reached, with GIO's reason. GIO keeps the bus
// it found for the whole process, so the operations run in a child of this program.
TEST(OsSecretStore, WithoutASessionBusTheStoreCannotBeReached) {
  const std::string no_bus = "Couldn't access platform secure storage: Cannot autolaunch D-Bus without X11 $DISPLAY";
  if (std::getenv("NUVREK_TEST_WITHOUT_BUS")) {
    OsSecretStore store(unique_service("127.0.0.1"));
    EXPECT_EQ(store.get("refresh_token").error(), no_bus);
    EXPECT_EQ(store.set("refresh_token", "t").error(), no_bus);
    EXPECT_EQ(store.remove("refresh_token").error(), no_bus);
    return;
  }
  testing::TempDir runtime;
  testing::Child child({"/proc/self/exe", "--gtest_filter=OsSecretStore.WithoutASessionBusTheStoreCannotBeReached"},
                       {{"NUVREK_TEST_WITHOUT_BUS", "1"},
                        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                        {"DISPLAY", std::nullopt},
                        {"XDG_RUNTIME_DIR", runtime.path().string()}},
                       runtime.path() / "output.txt", true);
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait(), 0) << child.errors();
}

}  // namespace
}  // namespace nuvrek
