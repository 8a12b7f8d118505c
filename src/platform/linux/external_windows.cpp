// Windows for outside addresses (checkout pages). Each has a web context and an ephemeral
// network session of its own, a content manager of its own with no message handler and no
// script, no developer tools and no permission; its context has no handler for app:// and marks
// the scheme local and display-isolated, so no page in it may even ask for such an address.
// Every main-frame navigation is reported to the window's callback with the address the webview
// is about to load (redirects included) and then goes ahead.
//
// Outside pages never save anything to the player's disk: a response the view cannot show, or
// one marked as an attachment, is refused in the policy decision (in any frame), and every
// download the window's session starts all the same (a link with `download`, a blob) is
// cancelled as it starts, before WebKit has chosen a file for it, so nothing in the download
// folder or the home folder is created, replaced or removed.
#include <cstdio>
#include <functional>
#include <utility>

#include <libsoup/soup.h>

#include "net/url.hpp"
#include "platform/linux/renderer.hpp"
#include "platform/linux/shell_gtk.hpp"
#include "platform/linux/window_area.hpp"

namespace nuvrek {

namespace {

gboolean deny_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// The window manager's close (or the player's key for it): tell the owner, then let it close.
// gtk_window_destroy, as destroy_window and the shell's end use, asks no one.
gboolean on_close_request(GtkWindow*, gpointer closed) {
  (*static_cast<std::function<void()>*>(closed))();
  return FALSE;
}

// Whether a response asks to be saved rather than shown (Content-Disposition: attachment).
bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  g_autofree char* disposition = nullptr;
  if (!headers || !soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
  return disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
}

gboolean refuse_destination(WebKitDownload* download, char*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;  // no destination is ever set
}

void refuse_download(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
  // Cancelled here, WebKit never asks for a destination; the handler is there should it ask.
  g_signal_connect(download, "decide-destination", G_CALLBACK(&refuse_destination), nullptr);
  webkit_download_cancel(download);
  std::fputs("[shell] a download in an outside window was refused\n", stderr);
}

}  // namespace

Status<> GtkShell::create_external_window(ExternalWindowOptions options) {
  if (has_window(options.label)) return fail("a window with label `" + options.label + "` already exists");
  auto address = Url::parse(options.url);
  if (!address || (address->scheme() != "https" && address->scheme() != "http"))
    return fail("not an http(s) address: " + options.url);

  g_autoptr(WebKitWebContext) context = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_local(security, "app");
  webkit_security_manager_register_uri_scheme_as_display_isolated(security, "app");
  g_autoptr(WebKitNetworkSession) session = webkit_network_session_new_ephemeral();
  g_signal_connect(session, "download-started", G_CALLBACK(&refuse_download), nullptr);
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  use_renderer(settings);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,             //
                                            "web-context", context,           //
                                            "network-session", session,       //
                                            "user-content-manager", content,  //
                                            "settings", settings, nullptr));
  gtk_widget_set_size_request(GTK_WIDGET(view), options.min_width, options.min_height);
  g_signal_connect(view, "permission-request", G_CALLBACK(&deny_permission), nullptr);

  // The application's own window whatever other window is left, so that it keeps the launcher
  // running after the main window has closed.
  GtkWindow* window =
      application_ ? GTK_WINDOW(gtk_application_window_new(application_)) : GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(window, options.title.c_str());
  // GTK 4 places no window itself: a window transient for the main one is centred over it by the
  // window manager. Its size fits the work area of the main window's monitor (or the first one).
  GtkWindow* main = find_window(config_.main_window.label);
  if (main) gtk_window_set_transient_for(window, main);
  WindowSize size{options.width, options.height};
  if (auto area = work_area_near(main)) size = fit_inner_size(size, {options.min_width, options.min_height}, *area);
  gtk_window_set_default_size(window, size.width, size.height);
  gtk_window_set_child(window, GTK_WIDGET(view));
  g_object_set_data_full(G_OBJECT(view), "nuvrek-label", g_strdup(options.label.c_str()), g_free);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::on_external_decide_policy), this);
  if (options.on_closed)
    g_signal_connect_data(
        window, "close-request", G_CALLBACK(&on_close_request), new std::function<void()>(std::move(options.on_closed)),
        [](gpointer closed, GClosure*) { delete static_cast<std::function<void()>*>(closed); }, G_CONNECT_DEFAULT);
  std::string label = options.label;
  track_window(label, {window, view, std::move(options.on_navigation)});
  gtk_window_present(window);
  webkit_web_view_load_uri(view, options.url.c_str());
  return Ok{};
}

gboolean GtkShell::on_external_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                             WebKitPolicyDecisionType type, gpointer self_ptr) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_mime_type_supported(response) &&
        !is_attachment(webkit_response_policy_decision_get_response(response)))
      webkit_policy_decision_use(decision);
    else webkit_policy_decision_ignore(decision);  // never a download
    return TRUE;
  }
  // A new window's request is left to WebKit, which opens none here.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* self = static_cast<GtkShell*>(self_ptr);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "nuvrek-label"));
  if (label && uri) {
    auto it = self->windows_.find(std::string_view(label));
    if (it != self->windows_.end() && it->second.view == view && it->second.on_navigation) {
      // A copy: the callback may destroy windows, this one's entry included.
      auto watch = it->second.on_navigation;
      watch(uri);
    }
  }
  webkit_policy_decision_use(decision);
  return TRUE;
}

}  // namespace nuvrek
