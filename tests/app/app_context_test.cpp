// The application context: identity, the main window's declaration, the policy, the updater
// settings with a real minisign key, the package information and the default window icon.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/app_context.hpp"
#include "common/encoding.hpp"
#include "common/minisign.hpp"
#include "support/files.hpp"
#include "support/ok.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
const fs::path SOURCE = NUVREK_SOURCE_DIR;

using nuvrek::testing::read_bytes;
using nuvrek::testing::TempDir;

TEST(AppContext, IdentityWindowAndPackage) {
  const auto ctx = nuvrek::build_app_context(nuvrek::AssetTable());
  const auto& c = ctx.config;
  EXPECT_EQ(c.identifier, "com.nuvrek.launcher");
  EXPECT_EQ(c.product_name, "NUVREK Games");
  EXPECT_EQ(c.version, NUVREK_TEST_VERSION);
  EXPECT_FALSE(c.freeze_prototype);
  EXPECT_EQ(c.frontend_dist, "../dist");
  EXPECT_EQ(c.dev_server_url, "http://localhost:1420/");
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                      "icons/icon.icns", "icons/icon.ico"}));
  for (const auto& icon : c.bundle_icons) EXPECT_TRUE(fs::is_regular_file(SOURCE / icon)) << icon;

  ASSERT_EQ(c.window_declarations.size(), 1u);
  const auto* main = nuvrek::find_window(c, "main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->title, "NUVREK Games");
  EXPECT_EQ(main->width, 1180);
  EXPECT_EQ(main->height, 720);
  EXPECT_EQ(main->min_width, 960);
  EXPECT_EQ(main->min_height, 600);
  EXPECT_TRUE(main->resizable && main->decorations && main->visible && main->focus);
  EXPECT_FALSE(main->maximized || main->fullscreen);
  // Checkout windows have no declaration in the configuration, so looking one up by its label
  // gives null.
  EXPECT_EQ(nuvrek::find_window(c, "checkout-x"), nullptr);

  EXPECT_EQ(ctx.package_info.name, "NUVREK Games");
  // Written out as numbers, so a new version of the launcher has to change this line, while
  // c.version above is compared with the build's own macro.
  EXPECT_EQ(ctx.package_info.version, (nuvrek::SemVer{0, 1, 8, "", ""}));
  EXPECT_EQ(ctx.package_info.authors, "");
  EXPECT_EQ(ctx.package_info.description, "NUVREK Games desktop launcher");
  EXPECT_EQ(ctx.package_info.package_name, "nuvrek-launcher");

  // The page's grants, written out: core:default, opener:default and dialog:allow-open, each
  // operation once for the main window's local page.
  const std::map<std::string, std::vector<std::string>> granted = {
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
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"dialog", {"open"}},
  };
  std::set<std::string> expected;
  for (const auto& [component, operations] : granted)
    for (const auto& operation : operations) expected.insert("plugin:" + component + "|" + operation);
  // The set drops duplicates, so a total of 100 also shows that no operation stands twice in the
  // table above (8 for app, 22 for menu, 16 for tray, 28 for window and so on).
  ASSERT_EQ(expected.size(), 100u);
  std::set<std::string> allowed;
  for (const auto& [identifier, grants] : ctx.permissions.allowed) {
    allowed.insert(identifier);
    ASSERT_EQ(grants.size(), 1u) << identifier;
    EXPECT_EQ(grants[0].context.kind, nuvrek::GrantContext::Kind::Local) << identifier;
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"}) << identifier;
    // No grant narrows itself to webviews or carries its own scope; the opener's URL patterns sit
    // in the global scopes checked further down.
    EXPECT_TRUE(grants[0].webviews.empty() && !grants[0].scope) << identifier;
  }
  // Equality works both ways: an operation granted beyond the table fails just as a missing one
  // does.
  EXPECT_EQ(allowed, expected);
  EXPECT_TRUE(ctx.permissions.denied.empty() && ctx.permissions.command_scopes.empty());
  EXPECT_FALSE(ctx.permissions.checks_own_commands);
  // One entry, which at("opener") then finds, means that no other component has a global scope.
  ASSERT_EQ(ctx.permissions.global_scopes.size(), 1u);
  // Compared as parsed JSON, so spacing does not count but the order of the four patterns does.
  EXPECT_EQ(nlohmann::json(ctx.permissions.global_scopes.at("opener").allow),
            nlohmann::json::parse(R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])"));
  EXPECT_TRUE(ctx.permissions.global_scopes.at("opener").deny.empty());
}

TEST(AppContext, PolicyText) {
  // The whole text is compared, so a changed source, order or space fails. It has no script-src:
  // that directive is added when a page is served.
  EXPECT_EQ(nuvrek::build_app_context(nuvrek::AssetTable()).config.content_security_policy,
            "default-src 'self'; img-src 'self' data: https:; style-src 'self' 'unsafe-inline' "
            "https://fonts.googleapis.com; font-src https://fonts.gstatic.com; connect-src 'self' ipc: "
            "http://ipc.invalid");
}

TEST(AppContext, UpdaterSettings) {
  const auto ctx = nuvrek::build_app_context(nuvrek::AssetTable());
  const auto* updater = nuvrek::plugin_setting(ctx.config, "updater");
  ASSERT_NE(updater, nullptr);
  EXPECT_EQ(updater->size(), 3u);
  EXPECT_EQ((*updater)["endpoints"], nlohmann::json::array({"https://updates.nuvrek.com/launcher/stable/latest.json"}));
  EXPECT_EQ((*updater)["windows"], (nlohmann::json{{"installMode", "passive"}}));
  // The updater is the one plugin with settings; a plugin without them, such as the dialog, gives
  // null rather than an empty object.
  EXPECT_EQ(nuvrek::plugin_setting(ctx.config, "dialog"), nullptr);
  EXPECT_EQ(ctx.config.plugin_settings.size(), 1u);

  // The pubkey: 152 characters of base64 without "=", of a 114-byte key file whose key line is
  // the one this build trusts (the development key in test builds).
  const std::string pubkey = (*updater)["pubkey"].get<std::string>();
  // 114 bytes are 38 groups of three, and 38 * 4 = 152 characters, which is why no "=" is needed.
  EXPECT_EQ(pubkey.size(), 152u);
  EXPECT_EQ(pubkey.find('='), std::string::npos);
  const std::string file = nuvrek::base64_decode(pubkey).value_or("");
  // The layout is 40 characters of comment text, 16 of key id and a newline (57 bytes), then 56 of
  // key line and a newline: 57 + 57 = 114. The offsets below rest on it.
  ASSERT_EQ(file.size(), 114u);
  EXPECT_EQ(file.rfind("untrusted comment: minisign public key: ", 0), 0u);
  const std::string dev_pub = read_bytes(SOURCE / "dev/keys/test-signing.pub");
  const std::string dev_line = dev_pub.substr(dev_pub.find('\n') + 1, 56);
  EXPECT_EQ(nuvrek::trusted_key_line(), dev_line) << "test builds trust dev/keys/test-signing.pub";
  EXPECT_EQ(file.substr(57), dev_line + "\n");
  // The key id in the comment is the reference tool's, as in its own key file.
  EXPECT_EQ(file.substr(40, 16), dev_pub.substr(39, 16));

  // A real signature from the development key verifies against the configured key.
  TempDir dir;
  const fs::path msg = dir.path() / "release.bin";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // minisign reads it.
  std::ofstream(msg) << "launcher release bytes\n";
  // -S signs, -s names the secret key, -m the message and -x the signature file. Input comes from
  // /dev/null, so a read of standard input ends at once instead of holding up the test run.
  const std::string cmd = "minisign -S -q -s '" + (SOURCE / "dev/keys/test-signing.key").string() + "' -m '" +
                          msg.string() + "' -x '" + msg.string() + ".minisig' </dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto key = nuvrek::minisign::parse_public_key(file);
  auto sig = nuvrek::minisign::parse_signature(read_bytes(msg.string() + ".minisig"));
  ASSERT_TRUE(key.ok() && sig.ok());
  EXPECT_OK(nuvrek::minisign::verify(*key, *sig, read_bytes(msg)));
  // The same key and signature over other bytes must fail, which shows that the pass above depends
  // on the message.
  EXPECT_FALSE(nuvrek::minisign::verify(*key, *sig, "other bytes").ok());
}

TEST(UpdaterPubkey, ReleaseKeyFileIsInThe114ByteForm) {
  const std::string release = read_bytes(SOURCE / "config/release-key.pub");
  ASSERT_EQ(release.size(), 114u);
  // Byte 57 is where the key line starts, after the 57-byte comment line; the final newline is
  // left out, as updater_pubkey takes the line alone.
  auto pubkey = nuvrek::updater_pubkey(release.substr(57, 56));
  ASSERT_OK(pubkey);
  // Round trip: the comment line that updater_pubkey writes before the key must match the file's
  // byte for byte, key id included.
  EXPECT_EQ(nuvrek::base64_decode(*pubkey).value_or(""), release);
  EXPECT_OK(nuvrek::minisign::parse_public_key(release));
}

TEST(UpdaterPubkey, RefusesWhatIsNotAKeyLine) {
  const std::string line = read_bytes(SOURCE / "config/release-key.pub").substr(57, 56);
  // Apart from the empty text, each case spoils a good line in one way: its length (55 or 57
  // characters instead of 56), its algorithm, its padding or its alphabet. The padded one keeps 56
  // characters but decodes to 40 bytes, so a check of the text's length alone would pass it.
  const std::string cases[] = {
      "",
      line.substr(0, 55),
      line + "A",
      "RUQ" + line.substr(3),          // "E" followed by another algorithm byte
      line.substr(0, 54) + "=" + "=",  // padding: not 42 bytes
      "!!" + line.substr(2),
  };
  for (const auto& c : cases) EXPECT_FALSE(nuvrek::updater_pubkey(c).ok()) << c;
}

TEST(WindowIcon, FoundInTheProgramsIconTheme) {
  // The build puts the icons in {build}/share/icons, beside the programs in {build}/*/.
  const auto ctx = nuvrek::build_app_context(nuvrek::AssetTable());
  ASSERT_TRUE(ctx.default_window_icon.has_value());
  EXPECT_EQ(ctx.default_window_icon->name, "com.nuvrek.launcher");
  EXPECT_EQ(ctx.default_window_icon->size, 32);
  EXPECT_EQ(read_bytes(ctx.default_window_icon->file), read_bytes(SOURCE / "icons/32x32.png"));
}

TEST(WindowIcon, SizesAndMissingIcon) {
  TempDir dir;
  // The files hold their size as text and no image, which is enough because the lookup is expected
  // to go by name and folder.
  for (const char* size : {"32x32", "48x48"}) {
    fs::create_directories(dir.path() / "hicolor" / size / "apps");
    std::ofstream(dir.path() / "hicolor" / size / "apps" / "com.nuvrek.launcher.png") << size;
  }
  // Zero and negative sizes mean the 32-pixel icon. A size without a folder is an error: 64 does
  // not fall back to 48.
  struct Case {
    int size;
    bool found;
    int got;
  } cases[] = {{32, true, 32}, {0, true, 32}, {-5, true, 32}, {48, true, 48}, {64, false, 0}};
  for (const auto& c : cases) {
    auto icon = nuvrek::find_window_icon(dir.path(), "com.nuvrek.launcher", c.size);
    ASSERT_EQ(icon.ok(), c.found) << c.size;
    if (c.found) {
      EXPECT_EQ(icon->size, c.got);
      EXPECT_EQ(icon->theme_dir, dir.path());
    }
  }
  EXPECT_FALSE(nuvrek::find_window_icon(dir.path(), "other.app", 32).ok());
}

}  // namespace
