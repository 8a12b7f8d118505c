#pragma once
#include <gio/gio.h>

#include <optional>
#include <string>

namespace nuvrek::testing {

// Opens an address with the desktop's handler for it, as the shell does; the error text or nothing.
inline std::optional<std::string> open_with_desktop(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return std::nullopt;
  std::string text = error ? error->message : "could not open";
  if (error) g_error_free(error);
  return text;
}

}  // namespace nuvrek::testing
