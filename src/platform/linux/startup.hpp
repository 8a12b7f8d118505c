#pragma once
// The process's start on a Linux desktop: the display, and one launcher per session through
// GApplication uniqueness on the D-Bus session bus.
#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "common/result.hpp"

namespace nuvrek {

// Opens the display (gtk_init_check); fails with a text that names what is missing.
Status<> open_display();

struct StartHooks {
  // The first launcher of the session, on the UI thread once the loop is ready.
  std::function<void(GtkApplication* application)> primary;
  // A later start: its command line (made valid UTF-8) and working folder.
  std::function<void(const std::vector<std::string>& args, const std::string& cwd)> second_instance;
};

// Registers the application on the session bus and runs its loop on this thread. A later start
// hands its command line to the running launcher and returns 0; when the running launcher does
// not answer, or the hand-over fails in any way, it gives up quietly and still ends with 0.
// Fails (with GLib's text) only when the first launcher cannot register.
Result<int> run_application(const std::string& identifier, int argc, char** argv, StartHooks hooks);

// Gives up the session bus name that makes this process the running launcher, so that a program
// started in its place (a self-update's restart) becomes the running launcher itself instead of
// handing over to this one. Waits until the bus has let the name go. Any thread; does nothing in
// a process that is not the running launcher.
void release_single_instance();

// Ends the process at once with `code`, after flushing stdout and stderr: nothing of the launcher
// runs after the loop, so no static destructor can race a worker thread.
[[noreturn]] void end_process(int code);

}  // namespace nuvrek
