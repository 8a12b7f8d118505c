#pragma once
// Where a new window may go: the work area of a monitor (what the desktop's panels leave free),
// and a window's size fitted to it.
#include <gtk/gtk.h>

#include <optional>

namespace nuvrek {

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

// Room the window manager's frame (title bar and borders) takes around a window's inner size.
inline constexpr WindowSize WINDOW_FRAME_ALLOWANCE{16, 48};

// The work area of the monitor that `near` is shown on, or of the display's first monitor when
// `near` is null or not shown (the whole monitor where the display tells no work area, as on
// Wayland). Nothing when the display has no monitor. UI thread.
std::optional<WindowSize> work_area_near(GtkWindow* near);

// The inner size for a window that asks for `wanted`: as large as that where the area allows it
// with the frame around it, smaller where it does not, never below `least`.
WindowSize fit_inner_size(WindowSize wanted, WindowSize least, WindowSize area,
                          WindowSize frame = WINDOW_FRAME_ALLOWANCE);

}  // namespace nuvrek
