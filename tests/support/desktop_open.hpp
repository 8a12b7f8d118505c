#pragma once
#include <gio/gio.h>

#include <string>

#include "common/result.hpp"

namespace nuvrek::testing {

// Opens an address with the desktop's handler for it, as the shell does; success or the error text.
inline Status<> open_with_desktop(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return Ok{};
  std::string text = error ? error->message : "could not open";
  if (error) g_error_free(error);
  return fail(std::move(text));
}

}  // namespace nuvrek::testing
