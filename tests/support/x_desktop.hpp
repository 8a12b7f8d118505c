#pragma once
// The X side of the test session (Xvfb): finding a launcher's windows, hiding and closing them as
// a desktop would, and typing into one through the XTest extension.
//
// A launcher is told apart from other tests' launchers by the startup id the test gave it
// (DESKTOP_STARTUP_ID, which GDK puts on its client-leader window as _NET_STARTUP_ID); every
// window of that launcher shares the leader.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace nuvrek::testing {

class XDesktop {
 public:
  static constexpr auto PATIENCE = std::chrono::seconds(60);

  XDesktop() : display_(XOpenDisplay(nullptr)) {
    // Other tests' windows come and go while we look at them; a vanished window is no failure.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XDesktop() {
    if (display_) XCloseDisplay(display_);
  }
  XDesktop(const XDesktop&) = delete;
  XDesktop& operator=(const XDesktop&) = delete;
  bool ok() const { return display_ != nullptr; }

  // The top-level window titled `title` (its UTF-8 _NET_WM_NAME) of the launcher started with
  // `startup_id`.
  std::optional<Window> window_of(const std::string& startup_id, const std::string& title = "NUVREK Games") {
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned count = 0;
    std::optional<Window> found;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count && !found; ++i) {
      if (property(children[i], "_NET_WM_NAME") != title) continue;
      auto leader = property(children[i], "WM_CLIENT_LEADER");
      if (leader.size() == sizeof(Window) &&
          property(*reinterpret_cast<const Window*>(leader.data()), "_NET_STARTUP_ID") == startup_id)
        found = children[i];
    }
    if (children) XFree(children);
    return found;
  }

  // A property's bytes (32-bit items as longs, as Xlib gives them); empty when absent.
  std::string property(Window w, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string bytes;
    if (XGetWindowProperty(display_, w, XInternAtom(display_, name, False), 0, 1024, False, AnyPropertyType, &type,
                           &format, &items, &after, &data) == Success &&
        data) {
      std::size_t unit = format == 32 ? sizeof(long) : format / 8;
      bytes.assign(reinterpret_cast<const char*>(data), items * unit);
    }
    if (data) XFree(data);
    return bytes;
  }

  std::optional<Window> wait_for_window(const std::string& startup_id, const std::string& title = "NUVREK Games") {
    std::optional<Window> found;
    wait_until([&] {
      found = window_of(startup_id, title);
      return found && viewable(*found);
    });
    return found && viewable(*found) ? found : std::nullopt;
  }

  bool viewable(Window w) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, w, &attributes) && attributes.map_state == IsViewable;
  }

  void hide(Window w) {
    XUnmapWindow(display_, w);
    XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
  }

  void close(Window w) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &event);
    XSync(display_, False);
  }

  // Gives the window the keyboard, as a click on it would, then presses and releases each key in
  // turn as real input (XTest); false when the server has no XTest.
  bool type_into(Window w, std::initializer_list<KeySym> keys) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) return false;
    XRaiseWindow(display_, w);
    XSetInputFocus(display_, w, RevertToParent, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (KeySym key : keys) {
      KeyCode code = XKeysymToKeycode(display_, key);
      XTestFakeKeyEvent(display_, code, True, CurrentTime);
      XTestFakeKeyEvent(display_, code, False, CurrentTime);
      XSync(display_, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    return true;
  }

  template <typename Pred>
  bool wait_until(Pred pred) {
    auto end = std::chrono::steady_clock::now() + PATIENCE;
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  Display* display_;
};

}  // namespace nuvrek::testing
