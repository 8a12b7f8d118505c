// Windows for outside addresses (checkout pages): each with a web context and network session of
// its own, no command channel and no app:// files, and a callback for its main frame's addresses.
#include <utility>

#include "platform/linux/shell_gtk.hpp"

namespace nuvrek {

Status<> GtkShell::create_external_window(ExternalWindowOptions options) {
  if (has_window(options.label)) return fail("a window labelled " + options.label + " already exists");
  std::string scheme = uri_scheme(options.url);
  if (scheme != "https" && scheme != "http") return fail("not an http(s) address: " + options.url);

  // A web context and network session of its own: no app:// scheme, no channel, no cookies shared
  // with the launcher's page.
  g_autoptr(WebKitWebContext) context = webkit_web_context_new();
  g_autoptr(WebKitNetworkSession) session = webkit_network_session_new_ephemeral();
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session", session, nullptr));
  gtk_widget_set_size_request(GTK_WIDGET(view), options.min_width, options.min_height);

  GtkWindow* main = find_window(config_.main_window.label);
  GtkApplication* application = main ? gtk_window_get_application(main) : nullptr;
  GtkWindow* window = application ? GTK_WINDOW(gtk_application_window_new(application))
                                  : GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, options.width, options.height);
  gtk_window_set_child(window, GTK_WIDGET(view));
  g_object_set_data_full(G_OBJECT(view), "nuvrek-label", g_strdup(options.label.c_str()), g_free);
  g_signal_connect(view, "notify::uri", G_CALLBACK(&GtkShell::on_external_uri_changed), this);
  std::string label = options.label;
  track_window(label, {window, view, std::move(options.on_navigation)});
  gtk_window_present(window);
  webkit_web_view_load_uri(view, options.url.c_str());
  return Ok{};
}

void GtkShell::on_external_uri_changed(GObject* view, GParamSpec*, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  auto* label = static_cast<const char*>(g_object_get_data(view, "nuvrek-label"));
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view));
  if (!label || !uri) return;
  auto it = self->windows_.find(std::string_view(label));
  if (it != self->windows_.end() && it->second.on_navigation) it->second.on_navigation(uri);
}

}  // namespace nuvrek
