// bare_window: the least a GTK 4 + WebKitGTK program does to show the launcher's page: one
// 1180 x 720 window, one web view, the page's files (DIST_DIR, as built in ui/dist) served from
// app://localhost as the launcher serves them, and a command channel that answers every command
// as a launcher nobody is signed in to does (null; the issuer its built-in one), so the page
// shows the sign-in screen. bench/start/run.sh measures its start beside the launcher's.
//
//   bare_window DIST_DIR
#include <gtk/gtk.h>
#include <string.h>
#include <webkit/webkit.h>

static const char* dist;

static const char* content_type(const char* path) {
  static const struct {
    const char *ext, *type;
  } types[] = {{".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"},      {".png", "image/png"},
               {".jpg", "image/jpeg"}, {".webp", "image/webp"},    {".svg", "image/svg+xml"}, {".woff2", "font/woff2"}};
  const char* dot = strrchr(path, '.');
  for (size_t i = 0; dot && i < G_N_ELEMENTS(types); ++i)
    if (strcmp(dot, types[i].ext) == 0) return types[i].type;
  return "application/octet-stream";
}

static void serve(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!path || !*path || strcmp(path, "/") == 0) path = "/index.html";
  g_autofree char* file = strstr(path, "..") ? NULL : g_build_filename(dist, path, NULL);
  char* bytes = NULL;
  gsize size = 0;
  if (!file || !g_file_get_contents(file, &bytes, &size, NULL)) {
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(bytes, (gssize)size, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)size, content_type(file));
}

static gboolean on_command(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer unused) {
  (void)manager, (void)unused;
  g_autoptr(JSCValue) cmd = jsc_value_object_get_property(message, "cmd");
  g_autofree char* name = jsc_value_to_string(cmd);
  const char* wire =
      g_strcmp0(name, "issuer") == 0 ? "{\"ok\":\"https://id.nuvrek.com/realms/nuvrek\"}" : "{\"ok\":null}";
  g_autoptr(JSCValue) value = jsc_value_new_from_json(jsc_value_get_context(message), wire);
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

static void activate(GtkApplication* application, gpointer unused) {
  (void)unused;
  WebKitWebContext* context = webkit_web_context_new();
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "app");
  webkit_web_context_register_uri_scheme(context, "app", serve, NULL, NULL);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", NULL);
  g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_command), NULL);
  WebKitSettings* settings = webkit_settings_new();
  // As the launcher on a machine without a GPU.
  if (g_strcmp0(g_getenv("GSK_RENDERER"), "cairo") == 0)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                 "settings", settings, NULL);
  GtkWidget* window = gtk_application_window_new(application);
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 720);
  gtk_window_set_child(GTK_WINDOW(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
  gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char** argv) {
  if (argc != 2) {
    g_printerr("usage: bare_window DIST_DIR\n");
    return 2;
  }
  dist = argv[1];
  GtkApplication* application = gtk_application_new(NULL, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(application, "activate", G_CALLBACK(activate), NULL);
  char* args[] = {argv[0], NULL};
  return g_application_run(G_APPLICATION(application), 1, args);
}
