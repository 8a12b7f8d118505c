#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/linux/renderer.hpp"

namespace {

using nuvrek::gl_is_software;

TEST(RendererChoice, SoftwareGlIsToldFromTheEnvironmentTheXServerAndTheRenderNodes) {
  struct Case {
    std::map<std::string, std::string> env;
    bool x_gpu, render_node, software;
  };
  const Case cases[] = {
      // X11: the server decides (Xvfb has neither DRI3 nor NVIDIA's GLX), the nodes do not.
      {{{"DISPLAY", ":0"}}, true, false, false},
      {{{"DISPLAY", ":99"}}, false, true, true},
      // Forced software rendering, whatever the hardware.
      {{{"DISPLAY", ":0"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}}, true, true, true},
      {{{"DISPLAY", ":0"}, {"LIBGL_ALWAYS_SOFTWARE", "0"}}, true, true, false},
      {{{"DISPLAY", ":0"}, {"GALLIUM_DRIVER", "llvmpipe"}}, true, true, true},
      {{{"DISPLAY", ":0"}, {"GALLIUM_DRIVER", "softpipe"}}, true, true, true},
      {{{"DISPLAY", ":0"}, {"GALLIUM_DRIVER", "radeonsi"}}, true, true, false},
      // Wayland: a render node that opens; GDK_BACKEND=x11 goes back to the X server.
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, false, true, false},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, true, false, true},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"GDK_BACKEND", "x11"}}, false, true, true},
  };
  for (const Case& c : cases) {
    bool asked_x = false;
    const bool software = gl_is_software({
        .env = [&](const char* name) -> const char* {
          auto it = c.env.find(name);
          return it == c.env.end() ? nullptr : it->second.c_str();
        },
        .x_server_has_gpu =
            [&] {
              asked_x = true;
              return c.x_gpu;
            },
        .render_node_usable = [&] { return c.render_node; },
    });
    std::string env;
    for (const auto& [k, v] : c.env) env += k + "=" + v + " ";
    EXPECT_EQ(software, c.software) << env;
    if (!c.env.count("DISPLAY")) {
      EXPECT_FALSE(asked_x) << env;  // no X server to ask
    }
  }
}

}  // namespace
