/*
 * Reads a monitor's free area from GDK and, as plain arithmetic apart from GDK, clamps a wanted
 * window size to such an area.
 */
#include "platform/linux/window_area.hpp"

#include <algorithm>

// Last: Xlib's macros (Status, None, ...) stay out of every other header.
#include <gdk/x11/gdkx.h>

namespace nuvrek {

std::optional<WindowSize> work_area_near(GtkWindow* near) {
  GdkDisplay* display = near ? gtk_widget_get_display(GTK_WIDGET(near)) : gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = nullptr;
  if (GdkSurface* surface = near ? gtk_native_get_surface(GTK_NATIVE(near)) : nullptr)
    monitor = gdk_display_get_monitor_at_surface(display, surface);
  // g_list_model_get_item returns a reference the caller owns, so `first` releases it; the monitor
  // found from a surface is borrowed and stays in the plain pointer.
  g_autoptr(GdkMonitor) first = nullptr;
  if (!monitor) {
    GListModel* monitors = gdk_display_get_monitors(display);
    if (g_list_model_get_n_items(monitors) == 0) return std::nullopt;
    first = GDK_MONITOR(g_list_model_get_item(monitors, 0));
    monitor = first;
  }
  GdkRectangle area{};
  if (GDK_IS_X11_MONITOR(monitor)) gdk_x11_monitor_get_workarea(monitor, &area);
  else gdk_monitor_get_geometry(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  return WindowSize{area.width, area.height};
}

WindowSize fit_inner_size(WindowSize wanted, WindowSize least, WindowSize area, WindowSize frame) {
  // The lower bound comes last, so it beats the area: 1200 wanted in 1024 with a frame of 16 gives
  // 1008, but 1100 if `low` is 1100.
  auto fit = [](int want, int low, int room) { return std::max(low, std::min(want, room)); };
  return {fit(wanted.width, least.width, area.width - frame.width),
          fit(wanted.height, least.height, area.height - frame.height)};
}

}  // namespace nuvrek
