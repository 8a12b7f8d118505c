#include "platform/linux/renderer.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <glob.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Last: Xlib defines macros (Status, Bool, None) that other headers use as names.
#include <X11/Xlib.h>

namespace nuvrek {

namespace {

bool cpu = false;
// The variables set for GTK and WebKit's own processes; the programs the launcher starts get
// none of them.
std::vector<std::string> set_for_toolkits;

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

// WebKit's UI side asks EGL for a display even when it will not draw with the GPU, and with
// Mesa that maps its driver and libLLVM (about 12 MB) and starts its threads, for nothing. With
// libglvnd's libEGL (Debian's), the list of EGL vendors is read once, at the process's first
// EGL call: make that call here with an empty list, so every later EGL call in this process
// finds no EGL and WebKit quietly composites on the CPU. Its conditions:
//  - only on the CPU path (with a GPU the UI process needs its EGL);
//  - only before any thread of the launcher's, GLib's or GTK's exists, and any child: the
//    variable is set and put back at once, so no one else ever reads it (the one other thread
//    then is the scavenger of WebKit's allocator, started as its library loads, which reads no
//    environment); the web process, which draws with its own EGL, and every program started
//    later get the environment as it was;
//  - a libEGL that is not libglvnd ignores the variable, and nothing changes.
void skip_egl_in_this_process() {
  void* egl = ::dlopen("libEGL.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (!egl) return;
  using QueryString = const char* (*)(void* display, int name);
  auto query_string = reinterpret_cast<QueryString>(::dlsym(egl, "eglQueryString"));
  if (!query_string) return;
  constexpr int EGL_EXTENSIONS = 0x3055;
  constexpr const char* VENDOR_FILES = "__EGL_VENDOR_LIBRARY_FILENAMES";
  const char* before = std::getenv(VENDOR_FILES);
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv(VENDOR_FILES, "/dev/null", 1);
  query_string(nullptr, EGL_EXTENSIONS);  // the client extensions: libglvnd loads its vendors
  if (saved) ::setenv(VENDOR_FILES, saved->c_str(), 1);
  else ::unsetenv(VENDOR_FILES);
}

void set_for_toolkit(const char* name, const char* value) {
  ::setenv(name, value, 1);
  set_for_toolkits.emplace_back(name);
}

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
  const bool software = gl_is_software({.env = [](const char* name) -> const char* { return std::getenv(name); },
                                        .x_server_has_gpu = [] { return x_server_has_gpu(std::getenv("DISPLAY")); },
                                        .render_node_usable = render_node_usable});
  if (software) draw_on_cpu();
}

void draw_on_cpu() {
  cpu = true;
  // GTK's own CPU renderer, chosen rather than found by GL failing: GSK draws with cairo.
  set_for_toolkit("GSK_RENDERER", "cairo");
  // GDK never loads OpenGL, nor do WebKit's web processes, which read the same variable (they
  // then start 20 threads instead of 50). It stays in the environment for them; the programs the
  // launcher starts do not get it.
  set_for_toolkit("GDK_DEBUG", "gl-disable");
  skip_egl_in_this_process();
}

void use_renderer(WebKitSettings* settings) {
  if (cpu) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

std::vector<std::string> environment_for_programs(char** entries) {
  std::vector<std::string> out;
  for (char** e = entries; e && *e; ++e) {
    const std::string_view entry = *e;
    const std::string_view name = entry.substr(0, entry.find('='));
    if (std::find(set_for_toolkits.begin(), set_for_toolkits.end(), name) == set_for_toolkits.end())
      out.emplace_back(entry);
  }
  return out;
}

const std::vector<std::string>& renderer_variables() { return set_for_toolkits; }

}  // namespace nuvrek
