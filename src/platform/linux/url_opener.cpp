#include "platform/linux/url_opener.hpp"

#include <cstdio>
#include <memory>
#include <utility>

#include <gio/gio.h>

#include "platform/linux/renderer.hpp"

namespace nuvrek {

std::string launch_failure(const GError* error) {
  // GIO's detail (its message, error domain and code) is for whoever looks into it, not the player.
  if (error)
    std::fprintf(stderr, "[shell] the desktop could not open an address: %s (%s %d)\n", error->message,
                 g_quark_to_string(error->domain), error->code);
  // Without a handler for the scheme GIO falls back to the address as a file, which it cannot open.
  const bool no_handler = error && error->domain == G_IO_ERROR &&
                          (error->code == G_IO_ERROR_NOT_SUPPORTED || error->code == G_IO_ERROR_NOT_FOUND);
  return no_handler ? std::string(NO_BROWSER_TEXT) : std::string(BROWSER_FAILED_TEXT);
}

void launch_url(const UrlOpener& stand_in, const std::string& url, LaunchDone done) {
  // The desktop takes the address as a C string: one with a NUL in it would open another address
  // than the one that was checked.
  if (url.find('\0') != std::string::npos) {
    done(fail("the address holds a NUL character"));
    return;
  }
  if (stand_in) {
    done(stand_in(url));
    return;
  }
  // The browser gets the launcher's environment without what it set for its own toolkits.
  g_autoptr(GAppLaunchContext) context = g_app_launch_context_new();
  for (const std::string& name : renderer_variables()) g_app_launch_context_unsetenv(context, name.c_str());
  g_app_info_launch_default_for_uri_async(
      url.c_str(), context, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<LaunchDone> finished(static_cast<LaunchDone*>(data));
        g_autoptr(GError) error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) return (*finished)(Ok{});
        (*finished)(fail(launch_failure(error)));
      },
      new LaunchDone(std::move(done)));
}

Status<> launch_url_and_wait(UiQueue& queue, UrlOpener stand_in, std::string url) {
  auto outcome =
      queue.wait_for<Status<>>([stand_in = std::move(stand_in), url = std::move(url)](
                                   std::function<void(Status<>)> done) { launch_url(stand_in, url, std::move(done)); });
  if (!outcome) return fail("the launcher closed before the address was opened");
  return std::move(*outcome);
}

}  // namespace nuvrek
