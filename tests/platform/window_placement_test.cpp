// Where a checkout window goes, on an X screen of 1024 × 768 of the test's own with Debian's
// openbox as its window manager: the window fits the screen with its frame (keeping its least
// size), and it is centred over the launcher's main window.
//
// The program starts its own Xvfb and openbox before GTK opens the display; the fitting itself is
// also checked against a table of work areas.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/linux/shell_gtk.hpp"
#include "platform/linux/window_area.hpp"
#include "support/child_process.hpp"
#include "support/ok.hpp"
#include "support/webview.hpp"

// Last: Xlib's macros stay out of the headers above.
#include <X11/Xatom.h>
#include <gdk/x11/gdkx.h>

namespace nuvrek {
namespace {

namespace fs = std::filesystem;
using testing::run_until;

constexpr int SCREEN_WIDTH = 1024;
constexpr int SCREEN_HEIGHT = 768;

TEST(FitInnerSize, KeepsTheWantedSizeWhereItFitsAndTheLeastWhereNothingDoes) {
  const WindowSize wanted{560, 820}, least{420, 600}, frame{16, 48};
  struct Case {
    WindowSize area;
    WindowSize fitted;
  } cases[] = {
      {{1600, 1000}, {560, 820}},  // room enough
      {{1024, 768}, {560, 720}},   // too short: as tall as the area allows with the frame
      {{1024, 868}, {560, 820}},   // exactly enough
      {{500, 600}, {484, 600}},    // too narrow and too short: never below the least size
      {{300, 300}, {420, 600}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fit_inner_size(wanted, least, c.area, frame), c.fitted) << c.area.width << "x" << c.area.height;
}

// A top-level window's frame on the screen: its position and outer size with the window
// manager's decorations (_NET_FRAME_EXTENTS).
struct Frame {
  int x = 0, y = 0, width = 0, height = 0;
  int centre_x() const { return x + width / 2; }
  int centre_y() const { return y + height / 2; }
};

Frame frame_of(GtkWindow* window) {
  Display* display = gdk_x11_display_get_xdisplay(gtk_widget_get_display(GTK_WIDGET(window)));
  ::Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window)));
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, xid, &attributes);
  int x = 0, y = 0;
  ::Window child = 0;
  XTranslateCoordinates(display, xid, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  long extents[4] = {0, 0, 0, 0};  // left, right, top, bottom
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, xid, XInternAtom(display, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL,
                         &type, &format, &items, &after, &data) == Success &&
      data && items == 4)
    for (int i = 0; i < 4; ++i) extents[i] = reinterpret_cast<long*>(data)[i];
  if (data) XFree(data);
  return {x - static_cast<int>(extents[0]), y - static_cast<int>(extents[2]),
          attributes.width + static_cast<int>(extents[0] + extents[1]),
          attributes.height + static_cast<int>(extents[2] + extents[3])};
}

bool mapped(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  return surface && gdk_surface_get_mapped(surface);
}

TEST(CheckoutWindowPlacement, FitsTheScreenAndIsCentredOverTheMainWindow) {
  httplib::Server server;
  server.Get("/checkout/pay", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><body style='background:#246'><p>pay</p></body>", "text/html");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });

  ShellConfig config;
  config.main_window = {"main", "index.html", "NUVREK Games", 800, 500, 640, 400};
  config.info = {"NUVREK Games", NUVREK_TEST_VERSION, "com.nuvrek.launcher"};
  auto shell = GtkShell::create(std::move(config));
  shell->create_main_window(nullptr);
  GtkWindow* main = shell->find_window("main");
  ASSERT_TRUE(run_until([&] { return mapped(main); }));
  run_until([] { return false; }, 1);  // the window manager has placed it

  ExternalWindowOptions options;
  options.label = "checkout-cs_1";
  options.url = "http://127.0.0.1:" + std::to_string(port) + "/checkout/pay";
  options.title = "Checkout";
  options.width = 560;
  options.height = 820;
  options.min_width = 420;
  options.min_height = 600;
  ASSERT_OK(shell->create_external_window(std::move(options)));
  GtkWindow* checkout = shell->find_window("checkout-cs_1");
  ASSERT_TRUE(run_until([&] { return mapped(checkout); }));
  run_until([] { return false; }, 1);
  if (const char* picture = std::getenv("NUVREK_PLACEMENT_PICTURE"))
    std::system(("import -window root '" + std::string(picture) + "' 2>/dev/null").c_str());

  const Frame outer = frame_of(checkout), parent = frame_of(main);
  EXPECT_GE(outer.x, 0);
  EXPECT_GE(outer.y, 0);
  EXPECT_LE(outer.x + outer.width, SCREEN_WIDTH);
  EXPECT_LE(outer.y + outer.height, SCREEN_HEIGHT);
  const int inner_width = gtk_widget_get_width(GTK_WIDGET(checkout));
  const int inner_height = gtk_widget_get_height(GTK_WIDGET(checkout));
  EXPECT_EQ(inner_width, 560);
  EXPECT_GE(inner_height, 600);
  EXPECT_LE(inner_height, SCREEN_HEIGHT - 48);
  // Centred over the main window, as far as the screen lets it be.
  EXPECT_NEAR(outer.centre_x(), parent.centre_x(), 2);
  EXPECT_NEAR(outer.centre_y(), std::clamp(parent.centre_y(), outer.height / 2, SCREEN_HEIGHT - outer.height / 2), 2);

  shell.reset();
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace nuvrek

// An X server of 1024 × 768 on the first free display number, with openbox managing it.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  using nuvrek::testing::Child;
  using nuvrek::testing::eventually;
  std::unique_ptr<Child> server;
  std::string display;
  for (int number = 70; number < 100 && display.empty(); ++number) {
    const std::string name = ":" + std::to_string(number);
    if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) continue;
    server = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/Xvfb", name, "-screen", "0",
                                                              std::to_string(nuvrek::SCREEN_WIDTH) + "x" +
                                                                  std::to_string(nuvrek::SCREEN_HEIGHT) + "x24",
                                                              "-nolisten", "tcp"},
                                     nuvrek::testing::ChildEnv{});
    if (eventually(
            [&] { return !server->running() || std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)); },
            std::chrono::seconds(10)) &&
        server->running())
      display = name;
  }
  if (display.empty()) {
    std::fprintf(stderr, "no X server of our own\n");
    return 1;
  }
  setenv("DISPLAY", display.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  Child window_manager({"/usr/bin/openbox"}, nuvrek::testing::ChildEnv{{"DISPLAY", display}});
  Display* x = XOpenDisplay(display.c_str());
  const bool managed =
      x && eventually(
               [&] {
                 Atom type = 0;
                 int format = 0;
                 unsigned long items = 0, after = 0;
                 unsigned char* data = nullptr;
                 XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False), 0, 1,
                                    False, XA_WINDOW, &type, &format, &items, &after, &data);
                 if (data) XFree(data);
                 return items == 1;
               },
               std::chrono::seconds(20));
  if (x) XCloseDisplay(x);
  if (!managed || !gtk_init_check()) {
    std::fprintf(stderr, "openbox did not start on %s\n", display.c_str());
    return 1;
  }
  return RUN_ALL_TESTS();
}
