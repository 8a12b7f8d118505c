#include "dispatch/dispatch.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "common/encoding.hpp"
#include "dispatch/tasks.hpp"
#include "json/strict.hpp"

namespace nuvrek {

// ---- Responder ----

Responder::Responder(Sink sink) : sink_(std::move(sink)) {}

// A moved-from std::function may still hold a target, so the source is emptied by hand. Otherwise
// its destructor could reject a call that the new owner has yet to answer.
Responder::Responder(Responder&& other) noexcept : sink_(std::move(other.sink_)) { other.sink_ = nullptr; }

Responder& Responder::operator=(Responder&& other) noexcept {  // NOLINT(bugprone-exception-escape): see the header
  if (this != &other) {
    if (sink_) reject(std::string(DROPPED_CALL_TEXT));
    sink_ = std::move(other.sink_);
    other.sink_ = nullptr;
  }
  return *this;
}

Responder::~Responder() {  // NOLINT(bugprone-exception-escape): see the header
  if (sink_) reject(std::string(DROPPED_CALL_TEXT));
}

void Responder::send(nlohmann::ordered_json reply) {
  // With the sink gone, resolve, reject and answer all end here, so a late second reply is dropped
  // without an error.
  if (!sink_) return;
  // Taken out first: even a sink that throws is never called twice.
  Sink sink = std::move(sink_);
  sink_ = nullptr;
  sink(std::move(reply));
}

void Responder::resolve(nlohmann::ordered_json value) {
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["ok"] = std::move(value);
  send(std::move(reply));
}

void Responder::reject(std::string text) {
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["error"] = std::move(text);
  send(std::move(reply));
}

void Responder::answer(Result<nlohmann::ordered_json> outcome) {
  if (outcome.ok()) resolve(std::move(outcome).value());
  else reject(std::move(outcome).error());
}

// ---- PageArgs ----

namespace {

Err<std::string> not_a(std::string_view key, std::string_view kind) {
  return fail("argument " + std::string(key) + " is not " + std::string(kind));
}

}  // namespace

Result<const nlohmann::json*> PageArgs::value(std::string_view key) const {
  for (const auto& [name, value] : values_)
    if (name == key) return &value;
  return fail("the command takes no argument " + std::string(key));
}

Result<std::string> PageArgs::text(std::string_view key) const {
  NUVREK_TRY(v, value(key));
  if (!v->is_string()) return not_a(key, "a text");
  return v->get<std::string>();
}

Result<std::optional<std::string>> PageArgs::optional_text(std::string_view key) const {
  NUVREK_TRY(v, value(key));
  if (v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return not_a(key, "a text");
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::uint32_t> PageArgs::u32(std::string_view key) const {
  NUVREK_TRY(v, value(key));
  if (!v->is_number_unsigned()) return not_a(key, "a u32");
  return static_cast<std::uint32_t>(v->get<std::uint64_t>());
}

Result<nlohmann::json> PageArgs::object(std::string_view key) const {
  NUVREK_TRY(v, value(key));
  if (!v->is_object()) return not_a(key, "an object");
  return *v;
}

// ---- Taking page values ----

namespace {

// What the JSON reader says it found when it wanted another kind of value.
std::string unexpected_text(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + json::float_text(value.get<double>()) + "`";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::binary: return "byte array";
    case nlohmann::json::value_t::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::discarded: break;
  }
  return "unknown value";
}

// For key game of set_install_dir and the reason "invalid type: null, expected a string" this
// gives: invalid args `game` for command `set_install_dir`: invalid type: null, expected a string.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

// Checks one present value against its key's kind; the failure is the reason text.
Status<> check_kind(const nlohmann::json& value, ArgKind kind) {
  switch (kind) {
    case ArgKind::Text:
    case ArgKind::OptionalText:
      if (value.is_string() || (kind == ArgKind::OptionalText && value.is_null())) return Ok{};
      return fail("invalid type: " + unexpected_text(value) + ", expected a string");
    case ArgKind::U32:
      if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xFFFFFFFFu) return Ok{};
      // is_number_integer() holds for signed and unsigned integers alike, so 4294967296 and -1
      // both land here as an invalid value, while 1.5 or a string falls through to an invalid
      // type.
      if (value.is_number_integer()) return fail("invalid value: " + unexpected_text(value) + ", expected u32");
      return fail("invalid type: " + unexpected_text(value) + ", expected u32");
    case ArgKind::Object:
      if (value.is_object()) return Ok{};
      return fail("invalid type: " + unexpected_text(value) + ", expected a map");
  }
  // Reached only if kind holds a number outside the four enumerators.
  return fail("unknown argument kind");
}

Result<PageArgs> take_page_args(const Command& command, const CommandArgs& args) {
  std::vector<std::pair<std::string, nlohmann::json>> values;
  values.reserve(command.keys.size());
  for (const ArgKey& arg : command.keys) {
    const std::string& key = arg.name;
    const auto* object = std::get_if<nlohmann::json>(&args);
    if (!object)
      return fail(invalid_args(
          key, command.name,
          "command " + command.name + " expected a value for key " + key + " but the IPC call used a bytes payload"));
    auto it = object->is_object() ? object->find(key) : object->end();
    if (!object->is_object() || it == object->end()) {
      if (arg.kind == ArgKind::OptionalText) {
        values.emplace_back(key, nullptr);
        continue;
      }
      return fail(invalid_args(key, command.name, "command " + command.name + " missing required key " + key));
    }
    if (auto checked = check_kind(*it, arg.kind); !checked)
      return fail(invalid_args(key, command.name, checked.error()));
    values.emplace_back(key, *it);
  }
  return PageArgs(std::move(values));
}

// Takes the values, runs the body and answers; nothing escapes.
void run_command(const Command& command, const CommandContext& context, const CommandArgs& args, Responder& responder) {
  try {
    auto page_args = take_page_args(command, args);
    if (!page_args.ok()) {
      responder.reject(std::move(page_args).error());
      return;
    }
    responder.answer(command.body(context, page_args.value()));
  } catch (const std::exception& e) {
    responder.reject(e.what());
  } catch (...) {
    responder.reject("unknown error");
  }
}

}  // namespace

// ---- CommandTable ----

namespace {

void add_built_in(CommandTable& table, const Command& command) {
  if (!table.add(command)) {
    // Two entries with one name in a built-in table is a programming error.
    std::fprintf(stderr, "[dispatch] command %s is listed twice\n", command.name.c_str());
    std::abort();
  }
}

}  // namespace

CommandTable::CommandTable(std::initializer_list<Command> commands) {
  // Elements of an initializer_list are const, so each command is copied into the table.
  for (const Command& command : commands) add_built_in(*this, command);
}

CommandTable::CommandTable(const std::vector<std::vector<Command>>& lists) {
  for (const auto& list : lists)
    for (const Command& command : list) add_built_in(*this, command);
}

bool CommandTable::add(Command command) {
  // The key is copied out before command is moved from: inside the emplace call the order in which
  // the arguments are evaluated is not fixed.
  std::string name = command.name;
  // emplace leaves an existing entry as it is, so the first command added under a name stays and
  // second comes back false.
  return commands_.emplace(std::move(name), std::make_shared<const Command>(std::move(command))).second;
}

// The pointer is owned by the table, so it must not outlive it. The map's std::less<> lets a
// string_view be looked up without building a std::string.
const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : it->second.get();
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, command] : commands_) out.push_back(name);
  return out;
}

bool CommandTable::dispatch(const CommandContext& context, std::string_view name, const CommandArgs& args,
                            Responder& responder, TaskRunner& runner) const {
  auto it = commands_.find(name);
  // Leaves before responder is touched, so the caller can still answer the unknown name.
  if (it == commands_.end()) return false;
  // A shared reference rather than a plain pointer, so the Command outlives its table if a task is
  // still running it.
  std::shared_ptr<const Command> command = it->second;

  if (command->runs == RunsOn::UiThread) {
    // The responder stays the caller's here, but run_command has answered it by the time this
    // returns.
    run_command(*command, context, args, responder);
    return true;
  }
  // Everything the task needs is its own: the table may change or go away while it runs. If no
  // thread can be made the task is destroyed unrun and its responder rejects the call.
  runner.spawn([command, context, args, responder = std::move(responder)]() mutable {
    run_command(*command, context, args, responder);
  });
  return true;
}

}  // namespace nuvrek
