#pragma once
// The URL opener: hands an address to the desktop's default handler for its scheme (GIO, never
// through a shell), off the UI thread's back: the launch runs asynchronously and reports when it
// has finished.
#include <functional>
#include <optional>
#include <string>

#include "platform/linux/ui_queue.hpp"

namespace nuvrek {

// Stands in for GIO (tests): the failure text, or nothing on success. Called on the UI thread.
using UrlOpener = std::function<std::optional<std::string>(const std::string& url)>;
// The outcome of one launch: the failure text, or nothing on success.
using LaunchDone = std::function<void(std::optional<std::string> failure)>;

// UI thread. Starts the launch and returns at once; done runs on the UI thread once it has
// finished. stand_in, when set, is called instead of GIO.
void launch_url(const UrlOpener& stand_in, const std::string& url, LaunchDone done);

// Any thread but the UI thread: launch_url on the UI thread, blocking this thread until the
// launch has finished.
std::optional<std::string> launch_url_and_wait(UiQueue& queue, UrlOpener stand_in, std::string url);

}  // namespace nuvrek
