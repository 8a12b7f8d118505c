// The application side of the shell: its life, the registry of windows by label, events to the
// page, the UI queue and the URL opener.
#include "platform/linux/shell_gtk.hpp"

#include <cstdio>
#include <utility>

namespace nuvrek {

std::shared_ptr<GtkShell> GtkShell::create(ShellConfig config) {
  std::shared_ptr<GtkShell> shell(new GtkShell(std::move(config)));
  // Set here because no shared_ptr owns the shell until its constructor has returned.
  shell->weak_self_ = shell;
  return shell;
}

GtkShell::GtkShell(ShellConfig config) : config_(std::move(config)) { operations_ = shell_operations(); }

GtkShell::~GtkShell() {
  // Nothing queued runs from here on; queued replies and events are released here.
  queue_->close();
  // Windows next: their handlers point at this shell.
  while (!windows_.empty()) {
    GtkWindow* window = windows_.begin()->second.window;
    // Disconnected before the destroy below, so on_window_destroyed doesn't run and erase from
    // windows_ during this loop; the entry is erased by hand instead.
    g_signal_handlers_disconnect_by_data(window, this);
    if (WebKitWebView* view = windows_.begin()->second.view) g_signal_handlers_disconnect_by_data(view, this);
    windows_.erase(windows_.begin());
    gtk_window_destroy(window);
  }
  // on_window_destroyed would have cleared this, but it was disconnected above.
  main_view_ = nullptr;
  // Resetting these holders drops just our reference. Another owner may keep the objects alive, so
  // handlers carrying this shell's pointer are removed first.
  if (main_content_) g_signal_handlers_disconnect_by_data(main_content_.get(), this);
  if (main_context_) g_signal_handlers_disconnect_by_data(main_context_.get(), this);
}

const AppContext& GtkShell::context() const { return *config_.context; }

// ---------------------------------------------------------------------------------------------
// Windows by label

GtkWindow* GtkShell::find_window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.window;
}

// The label is copied onto the window because the destroy handler receives the window, not its
// registry key. Tracking a second window under the same label replaces the entry without closing
// the first window.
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
  // Compares the window too: if A and then B were tracked as "main", destroying A must leave B's
  // entry in place.
  if (it == self->windows_.end() || it->second.window != GTK_WINDOW(window)) return;
  if (it->second.view == self->main_view_) {
    // The view goes with its window, so this pointer must not outlast it. deliver_event and
    // load_main_page test it and then do nothing.
    self->main_view_ = nullptr;
    self->listeners_.clear();
  }
  self->windows_.erase(it);
}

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

// As in the other window operations below, the result says whether the label was found, not
// whether the window system complied.
bool GtkShell::unminimize_window(std::string_view label) {
  GtkWindow* window = find_window(label);
  if (window) gtk_window_unminimize(window);
  return window != nullptr;
}

// Makes the window visible without asking for focus; focus_window presents it, which also shows a
// hidden window.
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
  // Just the pointer's value is compared here; the window may already be gone.
  return window != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Events

void GtkShell::emit(std::string_view event, nlohmann::ordered_json payload) {
  std::string text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // Queued work runs only while the shell is alive (the destructor closes the queue).
  queue_->post([this, name = std::string(event), text = std::move(text)] {
    to_page([this, name, text](const std::function<void()>& gone) {
      deliver_event(name, text);
      gone();
    });
  });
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
        g_autoptr(GError) error = nullptr;
        // The script's value is not needed, only released.
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value) g_object_unref(value);
      },
      nullptr);
}

// ---------------------------------------------------------------------------------------------
// The UI thread and the URL opener

void GtkShell::run_on_ui(std::function<void()> fn) { queue_->post(std::move(fn)); }

Status<> GtkShell::run_on_ui_and_wait(std::function<void()> fn) {
  if (queue_->on_ui_thread()) {
    fn();
    return Ok{};
  }
  const auto ran = queue_->wait_for<bool>([fn = std::move(fn)](const std::function<void(bool)>& done) {
    fn();
    done(true);
  });
  if (!ran) return fail(std::string(UI_CLOSED_TEXT));
  return Ok{};
}

Status<> GtkShell::open_url(const std::string& url) {
  if (!queue_->on_ui_thread()) return launch_url_and_wait(*queue_, config_.opener, url);
  launch_url(config_.opener, url, [url](Status<> opened) {
    if (!opened) std::fprintf(stderr, "[shell] could not open %s: %s\n", url.c_str(), opened.error().c_str());
  });
  return Ok{};
}

}  // namespace nuvrek
