#pragma once
// The process's start on a Linux desktop: the display, and one launcher per session through
// GApplication uniqueness on the D-Bus session bus.
#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "common/process_env.hpp"
#include "common/result.hpp"
#include "platform/desktop.hpp"

namespace nuvrek {

// Opens the display (gtk_init_check), after choose_renderer(); fails with a text that names what
// is missing.
Status<> open_display();

// What WebKit's web-process sandbox (bubblewrap, with xdg-dbus-proxy for the buses) needs of
// the session and accessibility buses, checked before the first webview: for each of
// DBUS_SESSION_BUS_ADDRESS and AT_SPI_BUS_ADDRESS that is a "unix:" address with a "path=" key,
// the folder holding that socket path must exist, since the sandbox mounts it into the proxy's
// namespace and WebKit ends the process when it cannot. The folder is found as WebKit finds it:
// the text after the first "path=" up to the next ",", taken as a file path, then its parent.
// Other addresses (abstract, tcp, none) and a folder without the socket in it are no failure:
// the sandbox starts and the page runs without that bus.
Status<> check_sandbox_buses(const EnvLookup& env);

struct ApplicationHooks {
  // The first launcher of the session, on the UI thread once the loop is ready.
  std::function<void(GtkApplication* application)> primary;
  // A later start: its command line (made valid UTF-8) and working folder.
  std::function<void(const std::vector<std::string>& args, const std::string& cwd)> second_instance;
};

// Whether another connection on the session bus holds `name` now (a launcher runs in this
// session); false when there is no session bus or it does not answer within a few seconds.
bool session_name_held(const std::string& name);

// Registers the application on the session bus and runs its loop on this thread. A later start
// hands its command line to the running launcher and ends the process with 0; once the bus has
// said that another launcher holds the name, every failure of the hand-over (the running launcher
// not answering, gone, or answering with an error) ends it the same way, quietly.
// Fails (with GLib's text) only when the first launcher cannot register.
Result<int> run_application(const std::string& identifier, int argc, char** argv, ApplicationHooks hooks);

// Gives up the session bus name that makes this process the running launcher, so that a program
// started in its place (a self-update's restart) becomes the running launcher itself instead of
// handing over to this one. Waits until the bus has let the name go. Any thread; does nothing in
// a process that is not the running launcher.
void release_single_instance();

}  // namespace nuvrek
