#pragma once
// The page's commands: finding one by name, taking its arguments, running it on the right thread
// and answering the page exactly once.
//
// Dispatch knows nothing of GTK. The shell hands it a name, the call's arguments and a Responder
// whose sink carries the reply back to the page; tests hand it a sink of their own.
//
// Adding a command is one entry in its subsystem's command list in app/commands.cpp (e.g.
// install_commands()), which hands the subsystem's body only what it uses of Core:
//
//   {"set_install_dir", {"game", "dir"}, RunsOn::Task,
//    [](const CommandContext& c, const PageArgs& a) -> CommandReply {
//      NUVREK_TRY(game, a.text("game"));
//      NUVREK_TRY(dir, a.text("dir"));
//      return set_install_dir(c.core->settings, c.core->settings_path, game, dir);
//    }},
//
// Page values are taken in the listed order; a key is a JSON string unless it names another
// ArgKind ({"eventId", ArgKind::U32}). The first value that cannot be taken rejects the call
// before the body runs. A body returns its JSON result or an error text,
// which reaches the page unchanged. Task bodies run on a thread of their own and may block; UI
// thread bodies must not (and must not lock any of Core's mutexes).
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace nuvrek {

class AppHandle;     // platform/shell.hpp
struct Core;         // app/core.hpp
struct UpdateState;  // updates/state.hpp
class TaskRunner;    // dispatch/tasks.hpp

// What a call that was dropped without an answer is rejected with.
inline constexpr std::string_view DROPPED_CALL_TEXT = "The launcher dropped this request without an answer.";

// The means to answer one page call, exactly once. Move-only. Destroying it unanswered rejects
// the call with DROPPED_CALL_TEXT; answers after the first are ignored.
//
// The sink receives the wire object {"ok": value} or {"error": text}, on the thread that
// answers (a task's thread for task commands), so the sink must be safe to call from any thread.
// It is called at most once. Replies are ordered_json so that records keep their key order.
class Responder {
 public:
  using Sink = std::function<void(nlohmann::ordered_json reply)>;

  explicit Responder(Sink sink);
  Responder(Responder&& other) noexcept;
  // Both answer an unanswered call with DROPPED_CALL_TEXT. clang-tidy counts what building that
  // reply may throw in general (a type error from a JSON value that is no object, a length
  // error from std::string); the reply is a fresh object and the text a short constant.
  Responder& operator=(Responder&& other) noexcept;  // NOLINT(bugprone-exception-escape)
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();  // NOLINT(bugprone-exception-escape)

  void resolve(nlohmann::ordered_json value);
  void reject(std::string text);
  // A body's outcome: resolve with the value or reject with the text.
  void answer(Result<nlohmann::ordered_json> outcome);

  // True once answered or moved from: nothing more will reach the sink.
  bool answered() const { return !sink_; }

 private:
  void send(nlohmann::ordered_json reply);
  Sink sink_;
};

// What the shell supplies to every command: the shared Core, UpdateState and the app handle.
// All three are set before the first call is dispatched (tests may leave out what they don't use).
struct CommandContext {
  std::shared_ptr<Core> core;
  std::shared_ptr<UpdateState> state;
  std::shared_ptr<AppHandle> app;
};

// Page arguments: a JSON object, or a raw byte body.
using CommandArgs = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// What a page value must be.
enum class ArgKind {
  Text,          // a JSON string
  OptionalText,  // a JSON string, or absent or null
  U32,           // a JSON integer from 0 to 4294967295
  Object,        // a JSON object
};

// One key a command takes. A plain name is a Text key, so a list of names reads {"game", "dir"}.
struct ArgKey {
  ArgKey(const char* key) : name(key) {}
  ArgKey(std::string key, ArgKind kind = ArgKind::Text) : name(std::move(key)), kind(kind) {}
  std::string name;
  ArgKind kind = ArgKind::Text;
};

// The page values one command takes, by key, all already checked to be of their declared kind.
// Asking for a key the command does not declare, or through the accessor of another kind, is a
// mistake in the body: the accessor's error says which ("the command takes no argument dir"), and
// the body passes it on (NUVREK_TRY), which rejects the call with that text.
class PageArgs {
 public:
  PageArgs() = default;
  explicit PageArgs(std::vector<std::pair<std::string, nlohmann::json>> values) : values_(std::move(values)) {}
  // A Text key.
  Result<std::string> text(std::string_view key) const;
  // An OptionalText key: nothing when the page left it out or sent null.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  // A U32 key.
  Result<std::uint32_t> u32(std::string_view key) const;
  // An Object key.
  Result<nlohmann::json> object(std::string_view key) const;
  std::size_t size() const { return values_.size(); }

 private:
  Result<const nlohmann::json*> value(std::string_view key) const;
  std::vector<std::pair<std::string, nlohmann::json>> values_;
};

using CommandReply = Result<nlohmann::ordered_json>;
using CommandBody = std::function<CommandReply(const CommandContext&, const PageArgs&)>;

enum class RunsOn {
  Task,      // on a thread of its own; dispatch returns at once
  UiThread,  // at once on the calling (UI) thread, answered before dispatch returns
};

struct Command {
  std::string name;
  std::vector<ArgKey> keys;  // page keys, in the order they are taken
  RunsOn runs = RunsOn::Task;
  CommandBody body;
};

// Commands by exact name (byte for byte; case and spaces count).
class CommandTable {
 public:
  CommandTable() = default;
  CommandTable(std::initializer_list<Command> commands);
  // A table of every command of the lists, in order; a name listed twice aborts (a programming
  // error in a built-in table).
  explicit CommandTable(const std::vector<std::vector<Command>>& lists);

  // Adds a command; false (and nothing changes) when the name is taken.
  bool add(Command command);
  const Command* find(std::string_view name) const;
  // Every command's name, in byte order.
  std::vector<std::string> names() const;

  // Runs the named command. true: the name is ours and the call is, or will be, answered (for a
  // task the responder has been moved into it). false: no such command; the responder is left
  // untouched and the caller answers it ("Command {} not found").
  // An exception escaping a body rejects the call with its what() text.
  bool dispatch(const CommandContext& context, std::string_view name, const CommandArgs& args, Responder& responder,
                TaskRunner& runner) const;

 private:
  std::map<std::string, std::shared_ptr<const Command>, std::less<>> commands_;
};

}  // namespace nuvrek
