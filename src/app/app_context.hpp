#pragma once
// The application context: everything about the launcher that is fixed when it is built and that
// the shell needs to run it. build_app_context() builds it once at start-up; after that it is
// read-only and shared by all threads without locks.
//
//   nuvrek::AppContext ctx = nuvrek::build_app_context(nuvrek::embedded_asset_table());
//   const nuvrek::WindowConfig* main = nuvrek::find_window(ctx.config, "main");
//   const nlohmann::json* updater = nuvrek::plugin_setting(ctx.config, "updater");
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/assets.hpp"
#include "app/permissions.hpp"
#include "common/result.hpp"
#include "updates/version.hpp"

namespace nuvrek {

// The declaration of a window that the shell creates at start-up. Sizes are inner sizes in
// logical pixels. The shell reads the label, page, title and sizes (app.cpp shell_config); the
// flags below them are the build's declaration as it stands, read by the context test only (the
// shell's windows are resizable, decorated, shown and focused, never maximised or full-screen).
struct WindowConfig {
  std::string label;
  std::string url;  // the start page, relative to the app origin
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool resizable = true;
  bool decorations = true;  // the system's title bar and frame
  bool visible = true;
  bool focus = true;
  bool maximized = false;
  bool fullscreen = false;
};

// NOLINTNEXTLINE(bugprone-exception-escape): its implicit moves only move strings, vectors and a JSON value
struct AppConfig {
  std::string identifier;  // "com.nuvrek.launcher": names the config folder, keys the single instance
  // Read by the context test only (the shell names itself by package_info.name).
  std::string product_name;
  std::string version;
  std::vector<WindowConfig> window_declarations;
  std::string content_security_policy;  // sent with every page, extended as page_policy() says
  // The build's settings for the page, read by the context test only: the prototypes are not
  // frozen; the built page, relative to the folder of the context's sources; the page's
  // development server (the launcher never loads it); the bundle's icon files.
  bool freeze_prototype = false;
  std::string frontend_dist;
  std::string dev_server_url;
  std::vector<std::string> bundle_icons;
  // {"updater": {"endpoints", "pubkey", "windows"}}: the update loop's feed and key (app.cpp
  // updater_settings) and the key that verifies games (install); "windows" only by the context test.
  nlohmann::json plugin_settings;
};

// The shell answers the page with the name; the update loop compares the version. The other
// three are read by the context test only.
struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The default window icon. GTK 4 windows take their icon by name from the icon theme, so this is
// the name (the application identifier) and the icon-theme folder that holds the icon files.
struct WindowIcon {
  std::string name;
  std::filesystem::path theme_dir;  // ".../share/icons", to add to the icon theme's search path
  // The icon at the size that was asked for, and that size: read by the context test only (GTK
  // finds the file through the theme).
  std::filesystem::path file;
  int size = 32;
};

struct AppContext {
  AppConfig config;
  AssetTable assets;
  std::optional<WindowIcon> default_window_icon;
  PackageInfo package_info;
  PermissionTable permissions;
};

// Builds the context. Logs "failed to load the default window icon from the application icon
// resource: {}" and goes on without an icon when the icon is not installed. Its values are
// constants of the build; only a broken build makes it throw (std::runtime_error).
AppContext build_app_context(AssetTable assets);

// ---- The pieces, for the shell and the tests ----

inline constexpr std::string_view APP_IDENTIFIER = "com.nuvrek.launcher";

// The pages' content-security policy.
std::string content_security_policy();

// The updater's pubkey: the standard base64 of the 114-byte public-key file made from a minisign
// key line: "untrusted comment: minisign public key: {KEY ID}\n{key line}\n".
Result<std::string> updater_pubkey(std::string_view key_line);

// The key line that this build trusts (set with the CMake cache variable NUVREK_UPDATER_PUBKEY).
std::string_view trusted_key_line();

// The icon {name}.png of size x size under icons_dir/hicolor/{size}x{size}/apps. A size below 1
// counts as 32.
Result<WindowIcon> find_window_icon(const std::filesystem::path& icons_dir, std::string_view name, int size);

// The icon-theme folder installed beside this program: {program's folder}/../share/icons.
std::filesystem::path program_icons_dir();

// Lookups into a finished config; nothing when absent.
const WindowConfig* find_window(const AppConfig& config, std::string_view label);
const nlohmann::json* plugin_setting(const AppConfig& config, std::string_view plugin);

// The key that verifies game manifests: the updater's trusted key, the text `pubkey` of the
// plugin settings' `updater` object; nothing when either is missing or the key is not a text.
std::optional<std::string> manifest_key(const AppConfig& config);

}  // namespace nuvrek
