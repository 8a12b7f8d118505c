#include "platform/linux/renderer.hpp"

#include <fcntl.h>
#include <glob.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

// Last: Xlib defines macros (Status, Bool, None) that other headers use as names.
#include <X11/Xlib.h>

namespace nuvrek {

namespace {

bool cpu = false;
bool gdk_debug_set = false;

// Whether a GPU's render node can be opened: without one Mesa can only draw in software.
bool render_node_usable() {
  glob_t found{};
  bool usable = false;
  if (::glob("/dev/dri/renderD*", 0, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc && !usable; ++i) {
      const int fd = ::open(found.gl_pathv[i], O_RDWR | O_CLOEXEC);
      usable = fd >= 0;
      if (usable) ::close(fd);
    }
  }
  ::globfree(&found);
  return usable;
}

// On X11, whether the server hands GPUs to its clients: DRI3 (Mesa's drivers) or NVIDIA's own
// GLX. An X server without either (Xvfb, Xvnc, a remote display) leaves Mesa with its software
// rasteriser.
bool x_server_has_gpu(const char* display_name) {
  Display* display = XOpenDisplay(display_name);
  if (!display) return true;  // GTK reports the display; nothing is decided on a guess
  int opcode = 0, event = 0, error = 0;
  const bool gpu = XQueryExtension(display, "DRI3", &opcode, &event, &error) ||
                   XQueryExtension(display, "NV-GLX", &opcode, &event, &error);
  XCloseDisplay(display);
  return gpu;
}

bool nonempty(const char* v) { return v && *v; }

}  // namespace

bool gl_is_software(const GlFacts& facts) {
  const char* always = facts.env("LIBGL_ALWAYS_SOFTWARE");
  if (nonempty(always) && std::string_view(always) != "0" && std::string_view(always) != "false") return true;
  if (const char* driver = facts.env("GALLIUM_DRIVER")) {
    const std::string_view d(driver);
    if (d == "llvmpipe" || d == "softpipe") return true;
  }
  const char* backend = facts.env("GDK_BACKEND");
  const bool wayland = nonempty(facts.env("WAYLAND_DISPLAY")) && !(backend && std::string_view(backend) == "x11");
  if (!wayland && nonempty(facts.env("DISPLAY"))) return !facts.x_server_has_gpu();
  return !facts.render_node_usable();
}

void choose_renderer() {
  if (nonempty(std::getenv("GDK_DEBUG")) || nonempty(std::getenv("GSK_RENDERER"))) return;  // the player's own choice
  cpu = gl_is_software({.env = [](const char* name) -> const char* { return std::getenv(name); },
                        .x_server_has_gpu = [] { return x_server_has_gpu(std::getenv("DISPLAY")); },
                        .render_node_usable = render_node_usable});
  if (!cpu) return;
  // GDK then never loads OpenGL: GSK draws with cairo, and WebKit composites without the GPU.
  ::setenv("GDK_DEBUG", "gl-disable", 1);
  gdk_debug_set = true;
}

void use_renderer(WebKitSettings* settings) {
  if (cpu) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void renderer_chosen() {
  if (gdk_debug_set) ::unsetenv("GDK_DEBUG");
  gdk_debug_set = false;
}

}  // namespace nuvrek
