#pragma once
// How the window and the page are drawn: with the GPU through OpenGL, or with the CPU when the
// OpenGL at hand would be a software rasteriser (Mesa's llvmpipe or softpipe). Drawing on the CPU
// directly costs far less memory and start-up time than emulating a GPU on it, for the same
// pixels.
#include <webkit/webkit.h>

#include <functional>

namespace nuvrek {

// What the decision looks at: the environment, whether the X server hands GPUs to its clients
// (asked only on X11), whether a GPU render node opens (asked only on Wayland).
struct GlFacts {
  std::function<const char*(const char* name)> env;
  std::function<bool()> x_server_has_gpu;
  std::function<bool()> render_node_usable;
};
// Whether Mesa would draw in software.
bool gl_is_software(const GlFacts& facts);

// Decides, before GTK opens the display, and sets GTK up for it. The player's own GDK_DEBUG or
// GSK_RENDERER is left as it is.
void choose_renderer();

// A webview's settings to match: without the GPU when drawing on the CPU, else WebKit's default.
void use_renderer(WebKitSettings* settings);

// Done once GTK has opened the display: the setting made for GTK is not handed on to the
// programs the launcher starts.
void renderer_chosen();

}  // namespace nuvrek
