/*
 * Builds the table of grants for the launcher's page and decides calls against it.
 * default_permission_table() declares the manifests, then grant() resolves permission names and
 * apply() writes the resulting operations and scope entries into the table. At run time admit()
 * looks up a call's identifier and source, while opener_scope_allows() separately checks the URL
 * against the opener's merged scope. Both only read the table.
 */
#include "app/permissions.hpp"

#include <algorithm>
#include <initializer_list>

#include "platform/shell.hpp"

namespace nuvrek {

namespace {

using Ops = std::initializer_list<const char*>;

// An initializer_list does not own its elements. The lists below live as long as the static array
// that holds them; a component filled from a shorter-lived list would dangle.
struct CoreComponent {
  const char* name;
  Ops default_operations;
};

// The default sets of the shell's core components: read-only queries and the event channel.
const CoreComponent CORE_COMPONENTS[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
      "version", "shell_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory",
      "resolve_external_bin"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_templated",
      "set_icon_with_as_template", "set_menu", "set_native_icon", "set_show_menu_on_left_click",
      "set_show_menu_on_right_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible", "show_menu"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                "scale_factor",       "scene_identifier",   "theme",           "title"}},
};

std::vector<std::string> to_strings(Ops ops) { return {ops.begin(), ops.end()}; }

// Declaring a permission grants nothing. The updater's set and allow-open-path, for instance, are
// listed here but not reached from default_permission_table().
std::vector<PermissionManifest> manifests() {
  std::vector<PermissionManifest> out;
  PermissionManifest core{"core", {}, {}};
  for (const auto& component : CORE_COMPONENTS) {
    // The core manifest holds only references such as "core:app:default". The component itself is
    // stored under its bare name, so its operations become "plugin:app|version", without "core".
    core.default_set.push_back(std::string("core:") + component.name + ":default");
    out.push_back({component.name, {{"default", to_strings(component.default_operations), {}}}, {"default"}});
  }
  out.insert(out.begin(), std::move(core));
  out.push_back({"dialog",
                 {{"allow-open", {"open"}, {}}, {"allow-save", {"save"}, {}}, {"allow-message", {"message"}, {}}},
                 {"allow-open", "allow-save", "allow-message"}});
  // allow-default-urls allows no operation and carries only URL patterns; allow-open-url does the
  // reverse. Opening a URL takes both.
  out.push_back({"opener",
                 {{"allow-open-url", {"open_url"}, {}},
                  {"allow-reveal-item-in-dir", {"reveal_item_in_dir"}, {}},
                  {"allow-open-path", {"open_path"}, {}},
                  {"allow-default-urls",
                   {},
                   {{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}}}},
                 {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}});
  out.push_back({"updater",
                 {{"allow-check", {"check"}, {}},
                  {"allow-download", {"download"}, {}},
                  {"allow-install", {"install"}, {}},
                  {"allow-download-and-install", {"download_and_install"}, {}}},
                 {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}});
  return out;
}

// Gives null for an unknown name. grant() relies on its identifiers naming declared manifests, and
// on the vector staying unchanged while it holds the pointer.
const PermissionManifest* find_manifest(const std::vector<PermissionManifest>& all, std::string_view name) {
  for (const auto& m : all)
    if (m.name == name) return &m;
  return nullptr;
}

void apply(PermissionTable& table, const PermissionManifest& manifest, std::string_view name,
           const CommandGrant& capability);

// Resolves "manifest:permission" (or "core:component:permission", or a set name) into the table.
void grant(PermissionTable& table, const std::vector<PermissionManifest>& all, std::string_view identifier,
           const CommandGrant& capability) {
  // "opener:default" splits into "opener" and "default". "core:app:default" splits first into
  // "core" and "app:default", then into "app" and "default". An identifier needs a colon: without
  // one, the second substr throws std::out_of_range.
  std::string_view manifest_name = identifier.substr(0, identifier.find(':'));
  std::string_view permission = identifier.substr(manifest_name.size() + 1);
  if (manifest_name == "core") {
    auto colon = permission.find(':');
    if (colon == std::string_view::npos) {  // a set of the core manifest: core:default
      // Recurses one level only, since each member has a second colon and so skips this branch.
      for (const auto& member : find_manifest(all, "core")->default_set) grant(table, all, member, capability);
      return;
    }
    manifest_name = permission.substr(0, colon);
    permission = permission.substr(colon + 1);
  }
  const PermissionManifest* manifest = find_manifest(all, manifest_name);
  if (permission == "default") {  // the manifest's default set: its own permissions by name
    for (const auto& member : manifest->default_set) apply(table, *manifest, member, capability);
    return;
  }
  apply(table, *manifest, permission, capability);
}

void apply(PermissionTable& table, const PermissionManifest& manifest, std::string_view name,
           const CommandGrant& capability) {
  // A name that matches no permission adds nothing and reports nothing. Applying one twice appends
  // its grants and scope entries again. Scope entries are pooled per component and do not remember
  // the window they were granted to.
  for (const auto& p : manifest.permissions) {
    if (p.name != name) continue;
    for (const auto& op : p.operations) table.allowed["plugin:" + manifest.name + "|" + op].push_back(capability);
    if (!p.scope_allow.empty()) {
      auto& scope = table.global_scopes[manifest.name];
      scope.allow.insert(scope.allow.end(), p.scope_allow.begin(), p.scope_allow.end());
    }
  }
}

bool any_glob(const std::vector<std::string>& patterns, std::string_view text) {
  // An empty pattern list matches nothing, not everything.
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return glob_match(p, text); });
}

// A Remote grant does not cover a local page, even with the pattern "*".
bool matches_origin(const CommandGrant& g, const CallSource& source) {
  if (g.context.kind == GrantContext::Kind::Local) return source.local;
  return !source.local && glob_match(g.context.url_pattern, source.url);
}

using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// One matching grant is enough, and within it either the window or the webview label may match.
// With check_labels false, labels are ignored and only the origin counts.
bool has_grant(const GrantMap& map, std::string_view identifier, const CallSource& source, bool check_labels) {
  auto it = map.find(identifier);
  if (it == map.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const CommandGrant& g) {
    if (!matches_origin(g, source)) return false;
    return !check_labels || any_glob(g.windows, source.window) || any_glob(g.webviews, source.webview);
  });
}

}  // namespace

PermissionTable default_permission_table() {
  PermissionTable table;
  // Must come before the grants, which look names up in this list. grant() receives it alongside
  // the table, so neither it nor apply() may change manifests.
  table.manifests = manifests();
  CommandGrant main_window_local;  // a local page, any webview, no scope
  main_window_local.windows = {"main"};
  // These resolve to 97 core operations, two of the opener and one of the dialog.
  for (const char* permission : {"core:default", "opener:default", "dialog:allow-open"})
    grant(table, table.manifests, permission, main_window_local);
  return table;
}

// Example: "*ab" on "aab". The star first takes nothing and "a" matches, but "b" fails on the
// second "a"; the star then takes one character and "ab" matches the rest. Only the latest star
// needs remembering, as a later one can absorb whatever an earlier one would have.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative wildcard match with one backtrack point (the last "*").
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    // Tested before the literal comparison, so a "*" in the pattern stays a wildcard even when the
    // text has a "*" there.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, so only trailing stars may be left over; an empty pattern matches only an
  // empty text.
  return p == pattern.size();
}

Status<> admit(const PermissionTable& table, std::string_view identifier, const CallSource& source) {
  // A denial wins over any grant and is checked without labels, so it holds in every window of the
  // matching origin.
  bool granted =
      !has_grant(table.denied, identifier, source, false) && has_grant(table.allowed, identifier, source, true);
  // The launcher's own commands belong to its own page in its own window only.
  const bool own_command = !identifier.starts_with("plugin:") && source.local && !table.checks_own_commands;
  // For an own command the grants are not consulted. One from a remote page, or with
  // checks_own_commands set, needs an entry in allowed like a shell operation.
  const bool admitted = own_command ? source.window == MAIN_WINDOW : granted;
  if (admitted) return Ok{};
  return fail("Command " + std::string(identifier) + " not allowed by ACL");
}

Status<> opener_scope_allows(const PermissionTable& table, std::string_view url,
                             std::optional<std::string_view> program) {
  auto refused = [&] { return fail("Not allowed to open url " + std::string(url)); };
  auto it = table.global_scopes.find("opener");
  if (it == table.global_scopes.end()) return refused();
  auto entry_matches = [&](const nlohmann::json& entry) {
    if (!entry.is_object()) return false;
    auto u = entry.find("url");
    auto app = entry.find("app");
    // An entry with "app" needs a string equal to the requested program, so it does not match a
    // call that names none.
    bool program_ok = app == entry.end() ? !program.has_value() : program && app->is_string() && *app == *program;
    return program_ok && u != entry.end() && u->is_string() && glob_match(u->get_ref<const std::string&>(), url);
  };
  const ComponentScope& scope = it->second;
  // Deny entries are tried first, so one of them overrides any allow entry for the same URL; a URL
  // that matches neither list is refused.
  if (std::any_of(scope.deny.begin(), scope.deny.end(), entry_matches)) return refused();
  if (std::any_of(scope.allow.begin(), scope.allow.end(), entry_matches)) return Ok{};
  return refused();
}

}  // namespace nuvrek
