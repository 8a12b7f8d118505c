// The command channel of the main webview: the script-message handler, admission of each call,
// the shell's own plugin: operations, and the replies.
#include <string>
#include <utility>

#include "dispatch/tasks.hpp"
#include "json/strict.hpp"
#include "platform/linux/folder_picker.hpp"
#include "platform/linux/shell_gtk.hpp"

namespace nuvrek {

namespace {

using ojson = nlohmann::ordered_json;

constexpr std::string_view MALFORMED_CALL_TEXT =
    "the launcher received a malformed call: expected {\"cmd\": text, \"args\": object}";

}  // namespace

struct ScriptReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};

// One call's way back to the page: its own reference to the reply, and nothing of the message's
// script context. WebKit hands script values over in a context of its own making (the message's
// is held by the message's values alone) and lets the engine behind it go once it has been
// unused for 10 s. A reply pending for long (a shop answering after 30 s) that kept the
// message's context alive and made its value there made the UI process crash some 10 s later,
// when WebKit let go of its next one. So a reply's value is made in a context WebKit hands over
// when the reply is sent (GtkShell::send_reply). The reply is sent and destroyed on the UI thread
// (through the UI queue, which destroys it there unsent when the shell has gone first; WebKit
// then answers it with undefined, which the page takes for a dropped call).
class PendingReply {
 public:
  explicit PendingReply(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}

  // Answers with the wire text as a value made in `js`, a context WebKit has just handed over.
  void send(JSCContext* js, const std::string& wire_text) {
    g_autoptr(JSCValue) value = jsc_value_new_from_json(js, wire_text.c_str());
    webkit_script_message_reply_return_value(reply_.get(), value);
  }

 private:
  std::unique_ptr<WebKitScriptMessageReply, ScriptReplyUnref> reply_;
};

namespace {

// A script string as the page holds it: its UTF-8 bytes with their length, so that a NUL the
// page put in a name stays part of it.
std::string script_text(JSCValue* value) {
  g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(value);
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return data ? std::string(data, size) : std::string();
}

// The call's arguments (their texts keep every byte: they come over as JSON): undefined or null for none, else a plain object, read by the strict
// reader (whose depth limit holds for page messages too). Nothing when they are anything else.
std::optional<CommandArgs> call_args(JSCValue* args) {
  if (jsc_value_is_undefined(args) || jsc_value_is_null(args)) return CommandArgs(nlohmann::json::object());
  if (!jsc_value_is_object(args) || jsc_value_is_array(args) || jsc_value_is_function(args)) return std::nullopt;
  g_autofree char* text = jsc_value_to_json(args, 0);
  if (!text) return std::nullopt;
  auto parsed = json::parse_value(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return CommandArgs(std::move(parsed).value());
}

}  // namespace

void GtkShell::connect_channel() {
  webkit_user_content_manager_register_script_message_handler_with_reply(main_content_.get(), "ipc", nullptr);
  g_signal_connect(main_content_.get(), "script-message-with-reply-received::ipc",
                   G_CALLBACK(&GtkShell::on_ipc_message), this);
}

gboolean GtkShell::on_ipc_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  // The sink may run on any thread; the reply is handed to the UI queue, which sends it (or,
  // once the shell is gone, drops it) on the UI thread. The sink moves its hold into the queued
  // work, so the last reference never goes on the answering thread.
  // Queued work runs only while the shell is alive (the destructor closes the queue).
  auto pending = std::make_shared<PendingReply>(reply);
  Responder responder([self, queue = self->queue_, pending = std::move(pending)](const ojson& wire) mutable {
    std::string text = wire.dump(-1, ' ', false, ojson::error_handler_t::replace);
    queue->post([self, pending = std::move(pending), text = std::move(text)]() mutable {
      self->to_page([self, pending = std::move(pending), text = std::move(text)](std::function<void()> gone) {
        self->send_reply(pending, text, std::move(gone));
      });
    });
  });

  if (!jsc_value_is_object(message)) {
    responder.reject(std::string(MALFORMED_CALL_TEXT));
    return TRUE;
  }
  g_autoptr(JSCValue) cmd = jsc_value_object_get_property(message, "cmd");
  g_autoptr(JSCValue) args = jsc_value_object_get_property(message, "args");
  std::optional<CommandArgs> parsed;
  std::string identifier;
  if (jsc_value_is_string(cmd)) {
    identifier = script_text(cmd);
    parsed = call_args(args);
  }
  if (!parsed) {
    responder.reject(std::string(MALFORMED_CALL_TEXT));
    return TRUE;
  }
  self->handle_call(identifier, *parsed, std::move(responder));
  return TRUE;
}

void GtkShell::to_page(PageStep step) {
  outbox_.push_back(std::move(step));
  next_to_page();
}

void GtkShell::next_to_page() {
  if (outbox_draining_) return;  // a step that went at once: the loop below goes on
  outbox_draining_ = true;
  while (!page_step_running_ && !outbox_.empty()) {
    PageStep step = std::move(outbox_.front());
    outbox_.pop_front();
    page_step_running_ = true;
    step([weak = weak_self_] {
      auto self = weak.lock();
      if (!self) return;
      self->page_step_running_ = false;
      self->next_to_page();
    });
  }
  outbox_draining_ = false;
}

void GtkShell::send_reply(const std::shared_ptr<PendingReply>& pending, const std::string& wire_text,
                          std::function<void()> gone) {
  if (!main_view_) return gone();  // dropped: the page has gone with its window
  // A round trip through the page: WebKit hands over its value in a context live now, whatever
  // became of the message's meanwhile, and the reply's value is made there while that value
  // holds it. What leaves for the page after this reply waits for it.
  struct RoundTrip {
    std::shared_ptr<PendingReply> pending;
    std::string wire_text;
    std::function<void()> gone;
  };
  webkit_web_view_call_async_javascript_function(
      main_view_, "return null;", -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<RoundTrip> trip(static_cast<RoundTrip*>(data));
        g_autoptr(GError) error = nullptr;
        g_autoptr(JSCValue) value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        // Without a value (the page went away meanwhile) the reply is dropped.
        if (value) trip->pending->send(jsc_value_get_context(value), trip->wire_text);
        trip->gone();
      },
      new RoundTrip{pending, wire_text, std::move(gone)});
}

void GtkShell::handle_call(const std::string& identifier, const CommandArgs& args, Responder responder) {
  if (!main_view_) return;  // the window is going away; the responder rejects
  const char* uri = webkit_web_view_get_uri(main_view_);
  CallSource source{config_.main_window.label, config_.main_window.label, uri ? uri : "", false};
  source.local = is_app_origin(source.url);
  if (auto admitted = config_.admit ? config_.admit(identifier, source) : Status<>(fail("no admission")); !admitted) {
    responder.reject(admitted.error());
    return;
  }
  auto not_found = [&] { responder.reject("Command " + identifier + " not found"); };
  try {
    if (std::string_view name = identifier; name.starts_with("plugin:")) {
      // "plugin:{plugin}|{op}": the op is found in its plugin's table, and named by its short
      // name in argument texts.
      name.remove_prefix(7);
      auto bar = name.find('|');
      auto table = bar == std::string_view::npos ? operations_.end() : operations_.find(name.substr(0, bar));
      if (table == operations_.end() ||
          !table->second.dispatch(CommandContext{}, name.substr(bar + 1), args, responder, task_runner()))
        not_found();
      return;
    }
    if (config_.commands && config_.commands(identifier, args, responder)) return;
  } catch (const std::exception& failure) {
    responder.reject(failure.what());
    return;
  }
  if (!responder.answered()) not_found();
}

// ---------------------------------------------------------------------------------------------
// The shell's own operations

std::map<std::string, CommandTable, std::less<>> GtkShell::shell_operations() {
  std::map<std::string, CommandTable, std::less<>> plugins;
  // Subscriptions of the main page (UI thread).
  plugins.emplace("event", CommandTable{
                               {"listen",
                                {"event"},
                                RunsOn::UiThread,
                                [this](const CommandContext&, const PageArgs& a) -> CommandReply {
                                  NUVREK_TRY(event, a.text("event"));
                                  std::uint32_t id = next_listener_++;
                                  listeners_[id] = std::move(event);
                                  return ojson(id);
                                }},
                               {"unlisten",
                                {"event", {"eventId", ArgKind::U32}},
                                RunsOn::UiThread,
                                [this](const CommandContext&, const PageArgs& a) -> CommandReply {
                                  NUVREK_TRY(event, a.text("event"));
                                  NUVREK_TRY(event_id, a.u32("eventId"));
                                  auto found = listeners_.find(event_id);
                                  if (found != listeners_.end() && found->second == event) listeners_.erase(found);
                                  return ojson(nullptr);
                                }},
                           });
  // The folder picker. The task waits for the player's answer; the dialog itself lives on the
  // UI thread, and `this` is used only in work the UI queue runs, which it does only while the
  // shell is alive.
  plugins.emplace("dialog", CommandTable{
                                {"open",
                                 {{"options", ArgKind::Object}},
                                 RunsOn::Task,
                                 [this, queue = queue_](const CommandContext&, const PageArgs& a) -> CommandReply {
                                   NUVREK_TRY(options, a.object("options"));
                                   std::string start = config_.picker_folder ? config_.picker_folder() : "";
                                   auto picked = queue->wait_for<Result<ojson>>(
                                       [this, options = std::move(options),
                                        start = std::move(start)](std::function<void(Result<ojson>)> done) {
                                         open_folder_picker(find_window(config_.main_window.label), options, start,
                                                            std::move(done));
                                       });
                                   if (!picked) return fail(std::string(DROPPED_CALL_TEXT));
                                   return std::move(*picked);
                                 }},
                            });
  const AppInfo& info = config_.info;
  auto answer = [](std::string text) {
    return [text = std::move(text)](const CommandContext&, const PageArgs&) -> CommandReply { return ojson(text); };
  };
  plugins.emplace("app", CommandTable{
                             {"name", {}, RunsOn::UiThread, answer(info.name)},
                             {"version", {}, RunsOn::UiThread, answer(info.version)},
                             {"identifier", {}, RunsOn::UiThread, answer(info.identifier)},
                         });
  // The URL opener: answered when the launch has finished, on a task thread that waits for it.
  plugins.emplace(
      "opener",
      CommandTable{
          {"open_url",
           {"url", {"with", ArgKind::OptionalText}},
           RunsOn::Task,
           [scope = config_.opener_scope, opener = config_.opener, queue = queue_](const CommandContext&,
                                                                                   const PageArgs& a) -> CommandReply {
             NUVREK_TRY(url, a.text("url"));
             NUVREK_TRY(program, a.optional_text("with"));
             NUVREK_TRY_STATUS(scope ? scope(url, program ? std::optional<std::string_view>(*program) : std::nullopt)
                                     : Status<>(fail("no opener scope")));
             NUVREK_TRY_STATUS(launch_url_and_wait(*queue, opener, url));
             return ojson(nullptr);
           }},
      });
  return plugins;
}

}  // namespace nuvrek
