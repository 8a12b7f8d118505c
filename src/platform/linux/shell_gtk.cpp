#include "platform/linux/shell_gtk.hpp"

#include <cstdio>
#include <utility>

#include <libsoup/soup.h>

namespace nuvrek {

namespace {

using ojson = nlohmann::ordered_json;

constexpr std::size_t MAX_MESSAGE_DEPTH = 128;

std::string dump(const ojson& value) {
  return value.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

// Depth of the deepest array/object nesting in a JSON text (strings skipped).
std::size_t nesting_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

struct GUriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, GUriDeleter>;

UriPtr parse_uri(std::string_view text) {
  return UriPtr(g_uri_parse(std::string(text).c_str(), G_URI_FLAGS_NONE, nullptr));
}

std::string scheme_of(std::string_view url) {
  auto uri = parse_uri(url);
  if (!uri) return {};
  std::string scheme = g_uri_get_scheme(uri.get());
  for (char& c : scheme) c = g_ascii_tolower(c);
  return scheme;
}

// Links the main page may hand to the desktop instead of navigating to them.
bool is_external_link(std::string_view url) {
  std::string scheme = scheme_of(url);
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

std::string invalid_args(std::string_view key, std::string_view op, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(op) + "`: " +
         std::string(reason);
}

}  // namespace

bool is_app_origin(std::string_view url) {
  auto uri = parse_uri(url);
  if (!uri) return false;
  const char* host = g_uri_get_host(uri.get());
  return g_strcmp0(g_uri_get_scheme(uri.get()), "app") == 0 && g_strcmp0(host, "localhost") == 0 &&
         g_uri_get_port(uri.get()) == -1 && g_uri_get_userinfo(uri.get()) == nullptr;
}

std::shared_ptr<GtkShell> GtkShell::create(ShellConfig config) {
  std::shared_ptr<GtkShell> shell(new GtkShell(std::move(config)));
  shell->weak_self_ = shell;
  return shell;
}

GtkShell::GtkShell(ShellConfig config) : config_(std::move(config)) {
  main_context_ = webkit_web_context_new();
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(main_context_), "app");
  webkit_web_context_register_uri_scheme(main_context_, "app", &GtkShell::on_app_request, this,
                                         nullptr);
#if defined(NUVREK_WEBDRIVER)
  if (config_.automation) {
    webkit_web_context_set_automation_allowed(main_context_, TRUE);
    g_signal_connect(main_context_, "automation-started",
                     G_CALLBACK(&GtkShell::on_automation_started), this);
  }
#endif
}

GtkShell::~GtkShell() {
  // Windows first: their handlers point at this shell.
  while (!windows_.empty()) {
    GtkWindow* window = windows_.begin()->second.window;
    g_signal_handlers_disconnect_by_data(window, this);
    windows_.erase(windows_.begin());
    gtk_window_destroy(window);
  }
  main_view_ = nullptr;
  if (main_content_) {
    g_signal_handlers_disconnect_by_data(main_content_, this);
    g_object_unref(main_content_);
  }
  g_signal_handlers_disconnect_by_data(main_context_, this);
  g_object_unref(main_context_);
  std::lock_guard lock(queue_mutex_);
  if (drain_scheduled_) g_idle_remove_by_data(this);
}

// ---------------------------------------------------------------------------------------------
// The main window

void GtkShell::create_main_window(GtkApplication* application) {
  const WindowDeclaration& decl = config_.main_window;
  main_content_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(main_content_, "ipc",
                                                                          nullptr);
  g_signal_connect(main_content_, "script-message-with-reply-received::ipc",
                   G_CALLBACK(&GtkShell::on_ipc_message), this);

  WebKitNetworkSession* session = webkit_network_session_get_default();
#if defined(NUVREK_WEBDRIVER)
  if (config_.automation) session = webkit_web_context_get_network_session_for_automation(main_context_);
#endif
  main_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                          //
                                            "web-context", main_context_,                //
                                            "network-session", session,                  //
                                            "user-content-manager", main_content_,       //
                                            "is-controlled-by-automation", config_.automation,  //
                                            nullptr));
  g_signal_connect(main_view_, "decide-policy", G_CALLBACK(&GtkShell::on_main_decide_policy), this);
  g_signal_connect(main_view_, "load-changed", G_CALLBACK(&GtkShell::on_main_load_changed), this);
  gtk_widget_set_size_request(GTK_WIDGET(main_view_), decl.min_width, decl.min_height);
  // The page's own background (--bg in ui/src/styles.css), so that the window is not white while
  // the page loads.
  const GdkRGBA page_background{0x11 / 255.0f, 0x11 / 255.0f, 0x11 / 255.0f, 1.0f};
  webkit_web_view_set_background_color(main_view_, &page_background);

  GtkWindow* window = application ? GTK_WINDOW(gtk_application_window_new(application))
                                  : GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(window, decl.title.c_str());
  gtk_window_set_default_size(window, decl.width, decl.height);
  // The window itself in the same colour: it shows for a moment before the webview first draws.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window.nuvrek-main { background-color: #111111; }", -1);
  gtk_style_context_add_provider_for_display(gtk_widget_get_display(GTK_WIDGET(window)),
                                             GTK_STYLE_PROVIDER(css),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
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

GtkWindow* GtkShell::find_window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.window;
}

void GtkShell::track_window(const std::string& label, WindowEntry entry) {
  g_object_set_data_full(G_OBJECT(entry.window), "nuvrek-label", g_strdup(label.c_str()), g_free);
  g_signal_connect(entry.window, "destroy", G_CALLBACK(&GtkShell::on_window_destroyed), this);
  windows_[label] = std::move(entry);
}

void GtkShell::on_window_destroyed(GtkWidget* window, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(window), "nuvrek-label"));
  if (!label) return;
  auto it = self->windows_.find(std::string_view(label));
  if (it == self->windows_.end() || it->second.window != GTK_WINDOW(window)) return;
  if (it->second.view == self->main_view_) {
    self->main_view_ = nullptr;
    self->listeners_.clear();
  }
  self->windows_.erase(it);
}

// ---------------------------------------------------------------------------------------------
// Serving app:// to the main webview

void GtkShell::on_app_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  auto refuse = [&](const char* why) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  if (!self->main_view_ || webkit_uri_scheme_request_get_web_view(request) != self->main_view_) {
    refuse("app:// is served to the launcher's own window only");
    return;
  }
  if (!is_app_origin(webkit_uri_scheme_request_get_uri(request))) {
    refuse("unknown app:// host");
    return;
  }
  std::optional<ServedFile> file;
  if (self->config_.serve) file = self->config_.serve(webkit_uri_scheme_request_get_path(request));
  if (!file) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* held = new std::string(std::move(file->body));
  GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); },
                                             held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : file->headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean GtkShell::on_main_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string url = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_origin(url)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      is_external_link(url)) {
    if (auto error = self->open_url(url))
      std::fprintf(stderr, "[shell] could not open %s: %s\n", url.c_str(), error->c_str());
  }
  return TRUE;
}

void GtkShell::on_main_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
  // A new document has none of the old one's subscriptions.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkShell*>(self_ptr)->listeners_.clear();
}

// ---------------------------------------------------------------------------------------------
// The command channel

gboolean GtkShell::on_ipc_message(WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  JSCContext* js = jsc_value_get_context(message);
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  std::weak_ptr<GtkShell> weak = self->weak_self_;
  Responder responder([weak, reply, js](ojson wire) {
    std::string text = dump(wire);
    auto answer = [reply, js, text = std::move(text)] {
      JSCValue* value = jsc_value_new_from_json(js, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    if (auto shell = weak.lock()) shell->post(std::move(answer));
  });

  auto reject_malformed = [&] {
    responder.reject(
        "the launcher received a malformed call: expected {\"cmd\": text, \"args\": object}");
    return TRUE;
  };
  if (!jsc_value_is_object(message)) return reject_malformed();
  JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
  JSCValue* args = jsc_value_object_get_property(message, "args");
  std::string identifier;
  std::optional<CommandArgs> call_args;
  if (jsc_value_is_string(cmd)) {
    char* text = jsc_value_to_string(cmd);
    identifier = text;
    g_free(text);
    if (jsc_value_is_undefined(args) || jsc_value_is_null(args)) {
      call_args = CommandArgs(nlohmann::json::object());
    } else if (jsc_value_is_object(args) && !jsc_value_is_array(args) &&
               !jsc_value_is_function(args)) {
      char* json_text = jsc_value_to_json(args, 0);
      if (json_text && nesting_depth(json_text) <= MAX_MESSAGE_DEPTH) {
        auto parsed = nlohmann::json::parse(json_text, nullptr, false);
        if (parsed.is_object()) call_args = CommandArgs(std::move(parsed));
      }
      g_free(json_text);
    }
  }
  g_object_unref(cmd);
  g_object_unref(args);
  if (!call_args) return reject_malformed();
  self->handle_call(identifier, std::move(*call_args), std::move(responder));
  return TRUE;
}

void GtkShell::handle_call(const std::string& identifier, CommandArgs args, Responder responder) {
  if (!main_view_) return;  // the window is going away; the responder rejects
  const char* uri = webkit_web_view_get_uri(main_view_);
  CallSource source{config_.main_window.label, config_.main_window.label, uri ? uri : "", false};
  source.local = is_app_origin(source.url);
  if (auto admitted = config_.admit ? config_.admit(identifier, source) : Status<>(fail("no admission"));
      !admitted) {
    responder.reject(admitted.error());
    return;
  }
  if (identifier.starts_with("plugin:")) {
    static const nlohmann::json empty = nlohmann::json::object();
    const auto* json_args = std::get_if<nlohmann::json>(&args);
    handle_shell_operation(identifier, json_args ? *json_args : empty, responder);
    return;
  }
  try {
    if (config_.commands && config_.commands(identifier, args, responder)) return;
  } catch (const std::exception& failure) {
    responder.reject(failure.what());
    return;
  }
  if (!responder.answered()) responder.reject("Command " + identifier + " not found");
}

void GtkShell::handle_shell_operation(const std::string& identifier, const nlohmann::json& args,
                                      Responder& responder) {
  auto text_arg = [&](const char* key, const char* op) -> std::optional<std::string> {
    auto it = args.find(key);
    if (it == args.end()) {
      responder.reject(invalid_args(key, op, std::string("command ") + op + " missing required key " + key));
      return std::nullopt;
    }
    if (!it->is_string()) {
      responder.reject(invalid_args(key, op, "invalid type: " + std::string(it->type_name()) + ", expected a string"));
      return std::nullopt;
    }
    return it->get<std::string>();
  };

  if (identifier == "plugin:event|listen") {
    auto event = text_arg("event", "listen");
    if (!event) return;
    std::uint64_t id = next_listener_++;
    listeners_[id] = *event;
    responder.resolve(id);
  } else if (identifier == "plugin:event|unlisten") {
    auto event = text_arg("event", "unlisten");
    if (!event) return;
    auto it = args.find("eventId");
    if (it == args.end() || !it->is_number_unsigned()) {
      responder.reject(invalid_args("eventId", "unlisten",
                                    it == args.end() ? "command unlisten missing required key eventId"
                                                     : "invalid type: " + std::string(it->type_name()) +
                                                           ", expected u32"));
      return;
    }
    auto found = listeners_.find(it->get<std::uint64_t>());
    if (found != listeners_.end() && found->second == *event) listeners_.erase(found);
    responder.resolve(nullptr);
  } else if (identifier == "plugin:dialog|open") {
    auto it = args.find("options");
    nlohmann::json options = it != args.end() && it->is_object() ? *it : nlohmann::json::object();
    open_folder_picker(options, std::move(responder));
  } else if (identifier == "plugin:app|name") {
    responder.resolve(config_.info.name);
  } else if (identifier == "plugin:app|version") {
    responder.resolve(config_.info.version);
  } else if (identifier == "plugin:app|identifier") {
    responder.resolve(config_.info.identifier);
  } else if (identifier == "plugin:opener|open_url") {
    auto url = text_arg("url", "open_url");
    if (!url) return;
    std::optional<std::string> program;
    if (auto with = args.find("with"); with != args.end() && with->is_string()) program = with->get<std::string>();
    auto allowed = config_.opener_scope ? config_.opener_scope(*url, program ? std::optional<std::string_view>(*program) : std::nullopt) : Status<>(fail("no opener scope"));
    if (!allowed) {
      responder.reject(allowed.error());
      return;
    }
    if (auto error = open_url(*url)) responder.reject(*error);
    else responder.resolve(nullptr);
  } else {
    responder.reject("Command " + identifier + " not found");
  }
}

void GtkShell::open_folder_picker(const nlohmann::json& options, Responder responder) {
  auto flag = [&](const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
  };
  bool directory = flag("directory");
  bool multiple = flag("multiple");
  std::string title = options.contains("title") && options["title"].is_string()
                          ? options["title"].get<std::string>()
                          : (directory ? "Choose a folder" : "Choose a file");
  GtkWindow* parent = find_window(config_.main_window.label);
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      title.c_str(), parent,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      directory ? "_Select" : "_Open", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(native), multiple);
  if (auto it = options.find("defaultPath"); it != options.end() && it->is_string()) {
    GFile* folder = g_file_new_for_path(it->get<std::string>().c_str());
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(native), folder, nullptr);
    g_object_unref(folder);
  }
  struct Pending {
    Responder responder;
    bool multiple;
  };
  auto* pending = new Pending{std::move(responder), multiple};
  g_signal_connect_data(
      native, "response",
      G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        nlohmann::ordered_json paths = nlohmann::ordered_json::array();
        if (response == GTK_RESPONSE_ACCEPT) {
          GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
          for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
            auto* file = G_FILE(g_list_model_get_item(files, i));
            if (char* path = g_file_get_path(file)) {
              paths.push_back(path);
              g_free(path);
            }
            g_object_unref(file);
          }
          g_object_unref(files);
        }
        if (paths.empty()) p->responder.resolve(nullptr);
        else if (p->multiple) p->responder.resolve(std::move(paths));
        else p->responder.resolve(paths[0]);
        g_object_unref(dialog);
      }),
      pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
      GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// ---------------------------------------------------------------------------------------------
// Events

void GtkShell::emit(std::string_view event, nlohmann::ordered_json payload) {
  post([this, name = std::string(event), text = dump(payload)] { deliver_event(name, text); });
}

void GtkShell::deliver_event(const std::string& event, const std::string& payload_json) {
  if (!main_view_) return;
  bool listened = false;
  for (const auto& [id, name] : listeners_) listened = listened || name == event;
  if (!listened) return;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "name", "s", event.c_str());
  g_variant_dict_insert(&arguments, "payload", "s", payload_json.c_str());
  static const char body[] =
      "if (typeof window.__nuvrek_event === 'function') window.__nuvrek_event(name, JSON.parse(payload));";
  webkit_web_view_call_async_javascript_function(
      main_view_, body, -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
      },
      nullptr);
}

// ---------------------------------------------------------------------------------------------
// The UI queue

void GtkShell::post(std::function<void()> fn) {
  std::lock_guard lock(queue_mutex_);
  queue_.push_back(std::move(fn));
  if (!drain_scheduled_) {
    drain_scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &GtkShell::drain, this, nullptr);
  }
}

gboolean GtkShell::drain(gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  for (;;) {
    std::function<void()> next;
    {
      std::lock_guard lock(self->queue_mutex_);
      if (self->queue_.empty()) {
        self->drain_scheduled_ = false;
        return G_SOURCE_REMOVE;
      }
      next = std::move(self->queue_.front());
      self->queue_.pop_front();
    }
    next();
  }
}

void GtkShell::run_on_ui(std::function<void()> fn) { post(std::move(fn)); }

// ---------------------------------------------------------------------------------------------
// Shared values and the URL opener

const AppContext& GtkShell::context() const { return *config_.context; }

std::optional<std::string> GtkShell::open_url(const std::string& url) {
  if (config_.opener) return config_.opener(url);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return std::nullopt;
  std::string text = error ? std::string(error->message) + " (os error " + std::to_string(error->code) + ")"
                           : "the system could not open the address";
  if (error) g_error_free(error);
  return text;
}

// ---------------------------------------------------------------------------------------------
// Windows by label

void GtkShell::show_main_window() {
  if (GtkWindow* window = find_window(config_.main_window.label)) {
    gtk_window_unminimize(window);
    gtk_window_present(window);
  }
}

bool GtkShell::has_window(std::string_view label) const { return find_window(label) != nullptr; }

std::vector<std::string> GtkShell::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, entry] : windows_) labels.push_back(label);
  return labels;
}

bool GtkShell::unminimize_window(std::string_view label) {
  GtkWindow* window = find_window(label);
  if (window) gtk_window_unminimize(window);
  return window != nullptr;
}

bool GtkShell::show_window(std::string_view label) {
  GtkWindow* window = find_window(label);
  if (window) gtk_widget_set_visible(GTK_WIDGET(window), TRUE);
  return window != nullptr;
}

bool GtkShell::focus_window(std::string_view label) {
  GtkWindow* window = find_window(label);
  if (window) gtk_window_present(window);
  return window != nullptr;
}

bool GtkShell::destroy_window(std::string_view label) {
  GtkWindow* window = find_window(label);
  if (window) gtk_window_destroy(window);  // the destroy handler drops it from the registry
  return window != nullptr;
}

Status<> GtkShell::create_external_window(ExternalWindowOptions options) {
  if (has_window(options.label)) return fail("a window labelled " + options.label + " already exists");
  std::string scheme = scheme_of(options.url);
  if (scheme != "https" && scheme != "http") return fail("not an http(s) address: " + options.url);

  // A web context and network session of its own: no app:// scheme, no channel, no cookies shared
  // with the launcher's page.
  WebKitWebContext* context = webkit_web_context_new();
  WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "network-session", session, nullptr));
  g_object_unref(session);
  g_object_unref(context);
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

// ---------------------------------------------------------------------------------------------
// WebDriver (test builds)

#if defined(NUVREK_WEBDRIVER)
void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "nuvrek-launcher");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShell::on_automation_create_web_view),
                   self);
}

WebKitWebView* GtkShell::on_automation_create_web_view(WebKitAutomationSession*, gpointer self_ptr) {
  // The session drives the launcher's own window; it gets no other.
  return static_cast<GtkShell*>(self_ptr)->main_view_;
}
#endif

}  // namespace nuvrek
