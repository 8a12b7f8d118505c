#pragma once
// The URL opener: hands an address to the desktop's default handler for its scheme (GIO, never
// through a shell), off the UI thread's back: the launch runs asynchronously and reports when it
// has finished.
#include <functional>
#include <string>
#include <string_view>

#include <glib.h>

#include "common/result.hpp"
#include "platform/desktop.hpp"
#include "platform/linux/ui_queue.hpp"

namespace nuvrek {

// The outcome of one launch: success, or the failure text.
using LaunchDone = std::function<void(Status<> outcome)>;

// What a failed launch says: the desktop has no program for web addresses, or the one it has
// did not start. Both read after "Couldn't open your browser: ".
inline constexpr std::string_view NO_BROWSER_TEXT = "this computer has no default web browser";
inline constexpr std::string_view BROWSER_FAILED_TEXT = "the default web browser didn't start";

// The player's text for GIO's failure to launch (nullptr: no reason given); GIO's own detail goes
// to stderr.
std::string launch_failure(const GError* error);

// UI thread. Starts the launch and returns at once; done runs on the UI thread once it has
// finished. stand_in, when set, is called instead of GIO.
void launch_url(const UrlOpener& stand_in, const std::string& url, LaunchDone done);

// Any thread but the UI thread: launch_url on the UI thread, blocking this thread until the
// launch has finished.
Status<> launch_url_and_wait(UiQueue& queue, UrlOpener stand_in, std::string url);

}  // namespace nuvrek
