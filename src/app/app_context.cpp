/*
 * Assembles the launcher's fixed data into one AppContext: window, page policy, updater settings,
 * icon, version and permissions. build_app_context() drives the other functions here and runs
 * before any look-up, since the look-ups read the config it fills. The trusted key line passes
 * through updater_pubkey() into the plugin settings, and manifest_key() reads it back from there,
 * so launcher updates and game manifests rest on one key. A missing icon is only logged, while a
 * bad key or version throws.
 */
#include "app/app_context.hpp"

#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "common/encoding.hpp"
#include "config/hosts.hpp"

#ifndef NUVREK_UPDATER_KEY_LINE
#error "NUVREK_UPDATER_KEY_LINE is set by the build from NUVREK_UPDATER_PUBKEY"
#endif

namespace nuvrek {

namespace {

constexpr std::string_view PRODUCT_NAME = "NUVREK Games";
constexpr std::string_view VERSION = NUVREK_VERSION;

}  // namespace

std::string content_security_policy() {
  const std::string style_origin(hosts::FONT_STYLESHEET_ORIGIN);
  const std::string font_origin(hosts::FONT_FILES_ORIGIN);
  const std::string ipc_origin(hosts::IPC_ORIGIN);
  // A vector of pairs keeps the directives in the order written here, so the text begins
  // "default-src 'self'; img-src 'self' data: https:". No script-src is listed; page_policy() adds
  // one when a page is served.
  const std::vector<std::pair<std::string, std::vector<std::string>>> directives = {
      {"default-src", {"'self'"}},
      {"img-src", {"'self'", "data:", "https:"}},
      {"style-src", {"'self'", "'unsafe-inline'", style_origin}},
      {"font-src", {font_origin}},
      {"connect-src", {"'self'", "ipc:", ipc_origin}},
  };
  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& s : sources) out += " " + s;
  }
  return out;
}

Result<std::string> updater_pubkey(std::string_view key_line) {
  // The key line is the base64 of "Ed", the 8-byte key id and the 32-byte Ed25519 key.
  if (key_line.size() != 56) return fail("a minisign key line has 56 characters");
  const auto raw = base64_decode(key_line);
  if (!raw) return fail("a minisign key line is base64 without padding");
  // The size is tested first so that reading bytes 0 and 1 stays in range.
  if (raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return fail("not a minisign Ed25519 key line");
  // The key id is written as the big-endian hexadecimal of its little-endian bytes.
  const std::string id_be(raw->rbegin() + 32, raw->rbegin() + 40);
  // Counted from the end of 42 bytes, the range above runs from byte 9 down to byte 2, which is
  // the key id reversed: id bytes 01 02 03 04 05 06 07 08 give 0807060504030201.
  std::string key_id = hex_lower(id_be);
  // The cast to unsigned char is needed because toupper() is undefined for negative char values.
  for (char& c : key_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string file = "untrusted comment: minisign public key: " + key_id + "\n" + std::string(key_line) + "\n";
  return base64_encode(file);
}

std::string_view trusted_key_line() { return NUVREK_UPDATER_KEY_LINE; }

Result<WindowIcon> find_window_icon(const std::filesystem::path& icons_dir, std::string_view name, int size) {
  if (size < 1) size = 32;
  const std::string px = std::to_string(size) + "x" + std::to_string(size);
  const auto file = icons_dir / "hicolor" / px / "apps" / (std::string(name) + ".png");
  std::error_code ec;
  // With the error code passed in, a missing or unreadable folder counts as "no icon" instead of
  // throwing.
  if (!std::filesystem::is_regular_file(file, ec)) return fail("no icon " + file.string());
  return WindowIcon{std::string(name), icons_dir, file, size};
}

std::filesystem::path program_icons_dir() {
  std::error_code ec;
  // The link names the running executable whatever the working directory or argv[0] is; /usr/bin/x
  // leads to /usr/share/icons.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().parent_path() / "share" / "icons";
}

// The result points into config.window_declarations, so it dies with the config or when a window
// is added. With duplicate labels the first one wins.
const WindowConfig* find_window(const AppConfig& config, std::string_view label) {
  for (const auto& w : config.window_declarations) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

const nlohmann::json* plugin_setting(const AppConfig& config, std::string_view plugin) {
  // A default-built AppConfig holds JSON null here, which is answered as an absent setting.
  if (!config.plugin_settings.is_object()) return nullptr;
  const auto it = config.plugin_settings.find(plugin);
  return it == config.plugin_settings.end() ? nullptr : &*it;
}

std::optional<std::string> manifest_key(const AppConfig& config) {
  const nlohmann::json* updater = plugin_setting(config, "updater");
  if (!updater || !updater->is_object()) return std::nullopt;
  const auto key = updater->find("pubkey");
  // The type is checked before get(), which throws on a value that is not a string.
  if (key == updater->end() || !key->is_string()) return std::nullopt;
  return key->get<std::string>();
}

AppContext build_app_context(AssetTable assets) {
  AppConfig config;
  config.identifier = std::string(APP_IDENTIFIER);
  config.product_name = std::string(PRODUCT_NAME);
  config.version = std::string(VERSION);

  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = std::string(PRODUCT_NAME);
  main.width = 1180;
  main.height = 720;
  main.min_width = 960;
  main.min_height = 600;
  config.window_declarations.push_back(std::move(main));

  config.content_security_policy = content_security_policy();
  config.freeze_prototype = false;
  config.frontend_dist = "../dist";
  config.dev_server_url = "http://localhost:1420/";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};

  // The key line was checked when the build was configured; a bad one here is a broken build.
  auto pubkey = updater_pubkey(trusted_key_line());
  if (!pubkey) throw std::runtime_error("the trusted updater key is not a minisign key: " + pubkey.error());
  config.plugin_settings = nlohmann::json::object();
  // A braced list turns into a JSON object only when each element is a pair starting with a
  // string. The double braces around installMode are therefore needed: single ones would give a
  // two-element array. json::array() keeps the one feed address a list.
  config.plugin_settings["updater"] = {
      {"endpoints", nlohmann::json::array({std::string(hosts::RELEASE_FEED_URL)})},
      {"pubkey", pubkey.value()},
      {"windows", {{"installMode", "passive"}}},
  };

  // The initialisers follow the field order of AppContext. Both config and assets are moved from
  // here, so later steps must work on ctx.
  AppContext ctx{std::move(config), std::move(assets), std::nullopt, {}, {}};

  if (auto icon = find_window_icon(program_icons_dir(), APP_IDENTIFIER, 32)) {
    ctx.default_window_icon = std::move(icon.value());
  } else {
    std::fprintf(stderr, "failed to load the default window icon from the application icon resource: %s\n",
                 icon.error().c_str());
  }

  // The version is parsed here so that the update loop can compare it as numbers; a build version
  // that is not valid semver stops the start.
  auto version = parse_semver(VERSION);
  if (!version) throw std::runtime_error(version.error());
  ctx.package_info = {std::string(PRODUCT_NAME), std::move(version.value()), "", "NUVREK Games desktop launcher",
                      "nuvrek-launcher"};
  ctx.permissions = default_permission_table();
  return ctx;
}

}  // namespace nuvrek
