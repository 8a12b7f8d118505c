/*
 * Extracts a URL's scheme in lower case through GLib's parser; text that GUri rejects yields an
 * empty string.
 */
#include "platform/linux/glib_holders.hpp"

namespace nuvrek {

std::string uri_scheme(std::string_view url) {
  g_autoptr(GUri) uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return {};
  std::string scheme = g_uri_get_scheme(uri);
  for (char& c : scheme) c = g_ascii_tolower(c);
  return scheme;
}

}  // namespace nuvrek
