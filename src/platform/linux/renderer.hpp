#pragma once
// How the window and the page are drawn: with the GPU through OpenGL, or with the CPU when the
// OpenGL at hand would be a software rasteriser (Mesa's llvmpipe or softpipe). Drawing on the CPU
// directly costs far less memory and start-up time than emulating a GPU on it, for the same
// pixels.
#include <webkit/webkit.h>

#include <functional>
#include <string>
#include <vector>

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

// Decides, before GTK opens the display and before any other thread exists, and sets GTK and
// WebKit up for it. The player's own GDK_DEBUG or GSK_RENDERER is left as it is.
void choose_renderer();

// The CPU path as choose_renderer takes it: GTK's cairo renderer, no OpenGL in GDK nor in WebKit's
// web processes, no EGL in this process.
void draw_on_cpu();

// A webview's settings to match: without the GPU when drawing on the CPU, else WebKit's default.
void use_renderer(WebKitSettings* settings);

// The variables set for GTK and WebKit (none on the GPU path). They stay in this process's
// environment for WebKit's own processes; the programs the launcher starts do not get them.
const std::vector<std::string>& renderer_variables();

// ENTRIES ("NAME=value", as environ) without the variables set for GTK and WebKit.
std::vector<std::string> environment_for_programs(char** entries);

}  // namespace nuvrek
