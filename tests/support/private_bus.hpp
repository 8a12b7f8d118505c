#pragma once
// Test programs that start launchers run each on a D-Bus session bus of their own, so that
// launchers of different tests never find each other as a running instance.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace nuvrek::testing {

enum class Keyring { IfInSession, OfItsOwn };

// Runs the tests, first re-running this program under dbus-run-session (once: `marker` is set in
// the environment of the re-run). With a keyring, scripts/session's second half also gives the new
// bus an unlocked keyring of its own. Listing the tests needs no bus.
inline int run_tests_on_private_bus(int argc, char** argv, const char* marker, Keyring keyring) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::string_view(argv[i]) == "--gtest_list_tests";
  if (!listing && !std::getenv(marker)) {
    setenv(marker, "1", 1);
    std::string session = std::string(NUVREK_SOURCE_DIR) + "/scripts/session";
    std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
    if (keyring == Keyring::OfItsOwn) setenv("NUVREK_IN_SESSION", "1", 1);
    if (std::getenv("NUVREK_IN_SESSION")) args.push_back(session.data());
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::perror("dbus-run-session");
    return 1;
  }
  // Launchers that tests start never ask the maker's release feed: unless a test names a feed of
  // its own, theirs is a closed port on this machine (one "couldn't read the release feed" line).
  setenv("NUVREK_RELEASE_FEED", "http://127.0.0.1:9/launcher/stable/latest.json", 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace nuvrek::testing
