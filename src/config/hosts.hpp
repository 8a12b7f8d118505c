#pragma once
// Deployment values: the maker's hosts and the constants of the platform this build runs on.
// Every address of the maker's services is defined here and nowhere else; code and tests use
// these names rather than repeating the literals.
#include <string_view>

namespace nuvrek::hosts {

// Identity provider: the OpenID Connect issuer (realm URL, no trailing "/").
inline constexpr std::string_view ISSUER = "https://id.nuvrek.com/realms/nuvrek";

// Pay service, live and test environments (scheme and host only, no trailing "/").
inline constexpr std::string_view PAY_LIVE = "https://pay.nuvrek.com";
inline constexpr std::string_view PAY_TEST = "https://pay.test.nuvrek.com";

// The outside stores' pages where a player manages the subscriptions bought there.
inline constexpr std::string_view STEAM_SUBSCRIPTIONS_URL = "https://store.steampowered.com/account/subscriptions/";
inline constexpr std::string_view GOOGLE_PLAY_SUBSCRIPTIONS_URL = "https://play.google.com/store/account/subscriptions";

// Update host: serves the launcher's release feed and is the default content host for games.
inline constexpr std::string_view UPDATE_HOST = "updates.nuvrek.com";
inline constexpr std::string_view DEFAULT_GAMES_CDN = "https://updates.nuvrek.com/";
inline constexpr std::string_view RELEASE_FEED_URL = "https://updates.nuvrek.com/launcher/stable/latest.json";

// Quenthara's game servers (WebSocket, no path).
inline constexpr std::string_view QUENTHARA_LIVE_SERVER = "wss://live.quenthara.nuvrek.com";
inline constexpr std::string_view QUENTHARA_TEST_SERVER = "wss://test.quenthara.nuvrek.com";

// The web-font service the page's stylesheet imports from ("/css2" on the stylesheet origin).
inline constexpr std::string_view FONT_STYLESHEET_ORIGIN = "https://fonts.googleapis.com";
inline constexpr std::string_view FONT_FILES_ORIGIN = "https://fonts.gstatic.com";

// The page's command channel as the content-security policy names it (never resolves).
inline constexpr std::string_view IPC_ORIGIN = "http://ipc.invalid";

// This build's platform as manifests and install-state files name it.
inline constexpr std::string_view BUILD_PLATFORM = "linux-x86_64";

// Quenthara's executable relative to its install folder on this platform; the game catalogue's
// linux_exe. Use nuvrek::host_exe(game) for a catalogue entry.
inline constexpr std::string_view QUENTHARA_EXE = "Quenthara.x86_64";

}  // namespace nuvrek::hosts
