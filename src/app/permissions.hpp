#pragma once
// Which calls a page may make. Two kinds of identifiers reach the shell: the launcher's own
// commands ("library", "launch", ...) and the shell's operations, "plugin:{component}|{operation}".
// The grants are fixed at build time (default_permission_table) and never change while the
// launcher runs; admit() decides on every call before it is carried out.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "platform/shell.hpp"

namespace nuvrek {

// Where a grant applies: pages of the application's own origin, or remote pages whose URL
// matches a glob pattern.
struct GrantContext {
  enum class Kind { Local, Remote } kind = Kind::Local;
  std::string url_pattern;  // Remote only
};

struct CommandGrant {
  GrantContext context;
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over webview labels
  std::optional<int> scope;           // key of PermissionTable::command_scopes; none in the launcher's table
};

// A component's scope: objects whose meaning is the component's (the opener's are {"url": glob}).
struct ComponentScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

// One component's permission manifest, as far as the table is built from it: its named
// permissions (each allowing some operations and/or carrying scope entries) and its default set.
struct PermissionManifest {
  struct Permission {
    std::string name;                     // "allow-open-url", "allow-default-urls", ...
    std::vector<std::string> operations;  // operations it allows; empty for a scope-only one
    std::vector<nlohmann::json> scope_allow;
  };
  std::string name;  // "core", "app", ..., "dialog", "opener", "updater"
  std::vector<Permission> permissions;
  std::vector<std::string> default_set;  // permission names, or "core:" sets for the core manifest
};

// admit() reads allowed, denied and checks_own_commands; opener_scope_allows() reads the opener's
// global scope. The launcher's table leaves denied and command_scopes empty and grants many
// operations that the shell does not offer (menu, tray, window, ...: the shell answers only the
// event, dialog, app and opener operations and answers the rest "Command {} not found"); the
// permissions and context tests read the table as it is declared.
struct PermissionTable {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
  std::map<int, ComponentScope> command_scopes;  // no grant names a scope; nothing reads it yet
  std::map<std::string, ComponentScope, std::less<>> global_scopes;
  bool checks_own_commands = false;
  std::vector<PermissionManifest> manifests;  // carried beside the resolved part; not consulted
};

// The launcher's table: the main window's local page holds core:default, opener:default and
// dialog:allow-open (100 identifiers, one grant each) and the opener's four URL patterns.
PermissionTable default_permission_table();

// Admission of one call: nothing when admitted, else "Command {} not allowed by ACL".
// Shell operations need a matching grant. The launcher's own commands are admitted only from the
// main window's local page (a page of the app origin framed or opened elsewhere gets none).
Status<> admit(const PermissionTable& table, std::string_view identifier, const CallSource& source);

// The opener's scope for a page's plugin:opener|open_url: nothing when the URL may be opened,
// else "Not allowed to open url {}". An entry that names no program ("app") matches only a call
// that asks for no particular program.
Status<> opener_scope_allows(const PermissionTable& table, std::string_view url,
                             std::optional<std::string_view> program = std::nullopt);

// Glob over a whole text: "*" matches any run of characters (also none), every other character
// itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace nuvrek
