// The URL opener through GIO on a desktop where no program opens web addresses (throw-away XDG
// folders with nothing in them), and the sentences GIO's failures become: a player's words on
// the page, GIO's own detail (its domain and code, never taken for an errno) on stderr.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdlib>

#include "platform/linux/url_opener.hpp"
#include "support/temp_dir.hpp"

namespace nuvrek {
namespace {

TEST(UrlOpener, WithoutABrowserTheFailureIsThePlayersSentence) {
  // Before anything in this process asks GIO for an application.
  testing::TempDir empty;
  for (const char* folders : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
    setenv(folders, empty.path().c_str(), 1);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::optional<Status<>> outcome;
  ::testing::internal::CaptureStderr();
  launch_url({}, "https://nuvrek.example/sign-in", [&](Status<> done) {
    outcome = std::move(done);
    g_main_loop_quit(loop);
  });
  if (!outcome) g_main_loop_run(loop);
  g_main_loop_unref(loop);
  const std::string detail = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(outcome);
  ASSERT_FALSE(outcome->ok());
  EXPECT_EQ(outcome->error(), "this computer has no default web browser");
  EXPECT_EQ(detail, "[shell] the desktop could not open an address: Operation not supported (g-io-error-quark 15)\n");
}

TEST(UrlOpener, GioFailuresBecomeOneOfTwoSentences) {
  struct Case {
    GQuark domain;
    int code;
    std::string_view text;
  } cases[] = {
      {G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, NO_BROWSER_TEXT},
      {G_IO_ERROR, G_IO_ERROR_NOT_FOUND, NO_BROWSER_TEXT},
      {G_IO_ERROR, G_IO_ERROR_FAILED, BROWSER_FAILED_TEXT},
      {G_SPAWN_ERROR, G_SPAWN_ERROR_NOENT, BROWSER_FAILED_TEXT},
      // The same number in another domain is another error.
      {G_SPAWN_ERROR, G_IO_ERROR_NOT_SUPPORTED, BROWSER_FAILED_TEXT},
  };
  for (const auto& c : cases) {
    g_autoptr(GError) error = g_error_new_literal(c.domain, c.code, "the detail");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(launch_failure(error), c.text) << g_quark_to_string(c.domain) << " " << c.code;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[shell] the desktop could not open an address: the detail (" +
                                                            std::string(g_quark_to_string(c.domain)) + " " +
                                                            std::to_string(c.code) + ")\n");
  }
  EXPECT_EQ(launch_failure(nullptr), BROWSER_FAILED_TEXT);
}

}  // namespace
}  // namespace nuvrek
