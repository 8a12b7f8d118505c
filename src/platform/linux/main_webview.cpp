// The main webview: its web context, the app:// files served to it and nothing else, the
// navigation policy that keeps its main frame on app://localhost, and WebDriver's hold on it in
// test builds.
#include <optional>
#include <string>
#include <utility>

#include <libsoup/soup.h>

#include "net/url.hpp"
#include "platform/linux/renderer.hpp"
#include "platform/linux/shell_gtk.hpp"

namespace nuvrek {

namespace {

// Links the main page may hand to the desktop instead of navigating to them.
bool is_external_link(std::string_view url) {
  auto parsed = Url::parse(url);
  if (!parsed) return false;
  const std::string& scheme = parsed->scheme();
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

// The path of an address on the page's origin; nothing for any other address. Addresses are read
// as the web view reads them (the URL Standard), so a path with escapes that decode to nothing
// sensible ("/%zz", "/%ff", "/index.html%00") is still a path of app://localhost.
std::optional<std::string> app_origin_path(std::string_view url) {
  auto parsed = Url::parse(url);
  if (!parsed || parsed->scheme() != "app" || parsed->host_kind() != HostKind::Opaque ||
      parsed->host() != "localhost" || parsed->port() || !parsed->username().empty() || !parsed->password().empty())
    return std::nullopt;
  return parsed->path();
}

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* why) {
  g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, code, why);
  webkit_uri_scheme_request_finish_error(request, error);
}

}  // namespace

bool is_app_origin(std::string_view url) { return app_origin_path(url).has_value(); }

void GtkShell::create_main_context() {
  main_context_.reset(webkit_web_context_new());
  // Secure, not local: with the scheme marked local here the page's module scripts do not run
  // (the page stays blank). Outside pages are kept from app:// in their own contexts instead.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(main_context_.get()),
                                                        "app");
  webkit_web_context_register_uri_scheme(main_context_.get(), "app", &GtkShell::on_app_request, this, nullptr);
#if defined(NUVREK_WEBDRIVER)
  if (config_.automation) {
    webkit_web_context_set_automation_allowed(main_context_.get(), TRUE);
    g_signal_connect(main_context_.get(), "automation-started", G_CALLBACK(&GtkShell::on_automation_started), this);
  }
#endif
}

// ---------------------------------------------------------------------------------------------
// The main window

void GtkShell::create_main_window(GtkApplication* application) {
  if (config_.icon) {
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
    gtk_icon_theme_add_search_path(theme, config_.icon->theme_dir.c_str());
    gtk_window_set_default_icon_name(config_.icon->name.c_str());
  }
  // Made with the window, so that a later start, which hands over and ends, starts no WebKit.
  if (!main_context_) create_main_context();
  application_ = application;
  const WindowDeclaration& decl = config_.main_window;
  main_content_.reset(webkit_user_content_manager_new());
  connect_channel();

  WebKitNetworkSession* session = webkit_network_session_get_default();
#if defined(NUVREK_WEBDRIVER)
  if (config_.automation) session = webkit_web_context_get_network_session_for_automation(main_context_.get());
#endif
  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  use_renderer(settings);
  main_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                               //
                                            "settings", settings,                               //
                                            "web-context", main_context_.get(),                 //
                                            "network-session", session,                         //
                                            "user-content-manager", main_content_.get(),        //
                                            "is-controlled-by-automation", config_.automation,  //
                                            nullptr));
  g_signal_connect(main_view_, "decide-policy", G_CALLBACK(&GtkShell::on_main_decide_policy), this);
  g_signal_connect(main_view_, "load-changed", G_CALLBACK(&GtkShell::on_main_load_changed), this);
#if defined(NUVREK_WEBDRIVER)
  // A WebDriver session that ends closes its browsing context: the launcher's window goes, and
  // with it the launcher, so that the driver's next session starts a launcher of its own instead
  // of handing over to this one.
  if (config_.automation) g_signal_connect(main_view_, "close", G_CALLBACK(&GtkShell::on_automation_close), this);
#endif
  gtk_widget_set_size_request(GTK_WIDGET(main_view_), decl.min_width, decl.min_height);
  // The page's own background (--bg in ui/src/base.css), so that the window is not white while
  // the page loads.
  const GdkRGBA page_background{0x11 / 255.0f, 0x11 / 255.0f, 0x11 / 255.0f, 1.0f};
  webkit_web_view_set_background_color(main_view_, &page_background);

  GtkWindow* window = application ? GTK_WINDOW(gtk_application_window_new(application)) : GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(window, decl.title.c_str());
  gtk_window_set_default_size(window, decl.width, decl.height);
  // The window itself in the same colour: it shows for a moment before the webview first draws.
  g_autoptr(GtkCssProvider) css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window.nuvrek-main { background-color: #111111; }", -1);
  gtk_style_context_add_provider_for_display(gtk_widget_get_display(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_widget_add_css_class(GTK_WIDGET(window), "nuvrek-main");
  gtk_window_set_child(window, GTK_WIDGET(main_view_));
  track_window(decl.label, {window, main_view_, {}});
  gtk_window_present(window);
}

void GtkShell::load_main_page() {
  if (!main_view_) return;
  std::string url = std::string(APP_ORIGIN) + "/" + config_.main_window.url;
  webkit_web_view_load_uri(main_view_, url.c_str());
}

// ---------------------------------------------------------------------------------------------
// Serving app:// to the main webview

void GtkShell::on_app_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  if (!self->main_view_ || webkit_uri_scheme_request_get_web_view(request) != self->main_view_)
    return finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED,
                             "app:// is served to the launcher's own window only");
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string> path = app_origin_path(uri ? uri : "");
  if (!path) return finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED, "unknown app:// host");
  std::optional<ServedFile> file;
  if (self->config_.serve) file = self->config_.serve(*path);
  if (!file) return finish_with_error(request, G_IO_ERROR_NOT_FOUND, "not found");

  auto* held = new std::string(std::move(file->body));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : file->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// ---------------------------------------------------------------------------------------------
// Navigation of the main webview

gboolean GtkShell::on_main_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string url = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_origin(url)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // A link for the desktop: started here, finished (or its failure logged) later.
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      is_external_link(url))
    (void)self->open_url(url);
  return TRUE;
}

void GtkShell::on_main_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
  // A new document has none of the old one's subscriptions.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkShell*>(self_ptr)->listeners_.clear();
}

// ---------------------------------------------------------------------------------------------
// WebDriver (test builds)

#if defined(NUVREK_WEBDRIVER)
void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr) {
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, "nuvrek-launcher");
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShell::on_automation_create_web_view), self_ptr);
}

void GtkShell::on_automation_close(WebKitWebView*, gpointer self_ptr) {
  static_cast<GtkShell*>(self_ptr)->destroy_window(static_cast<GtkShell*>(self_ptr)->config_.main_window.label);
}

WebKitWebView* GtkShell::on_automation_create_web_view(WebKitAutomationSession*, gpointer self_ptr) {
  // The session drives the launcher's own window; it gets no other.
  return static_cast<GtkShell*>(self_ptr)->main_view_;
}
#endif

}  // namespace nuvrek
