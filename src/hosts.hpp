#pragma once
// Deployment values: the maker's hosts and the constants of the platform this build runs on.
// Every address of the maker's services is defined here and nowhere else; code and tests use
// these names rather than repeating the literals.
#include <string_view>

namespace nuvrek::hosts {

// Identity provider: the OpenID Connect issuer (realm URL, no trailing "/").
inline constexpr std::string_view kIssuer = "https://id.nuvrek.com/realms/nuvrek";

// Pay service, live and test environments (scheme and host only, no trailing "/").
inline constexpr std::string_view kPayLive = "https://pay.nuvrek.com";
inline constexpr std::string_view kPayTest = "https://pay.test.nuvrek.com";

// Update host: serves the launcher's release feed and is the default content host for games.
inline constexpr std::string_view kUpdateHost = "updates.nuvrek.com";
inline constexpr std::string_view kDefaultGamesCdn = "https://updates.nuvrek.com/";
inline constexpr std::string_view kReleaseFeedUrl = "https://updates.nuvrek.com/launcher/stable/latest.json";

// Quenthara's game servers (WebSocket, no path).
inline constexpr std::string_view kQuentharaLiveServer = "wss://live.quenthara.nuvrek.com";
inline constexpr std::string_view kQuentharaTestServer = "wss://test.quenthara.nuvrek.com";

// The web-font service the page's stylesheet imports from ("/css2" on the stylesheet origin).
inline constexpr std::string_view kFontStylesheetOrigin = "https://fonts.googleapis.com";
inline constexpr std::string_view kFontFilesOrigin = "https://fonts.gstatic.com";

// The page's command channel as the content-security policy names it (never resolves).
inline constexpr std::string_view kIpcOrigin = "http://ipc.invalid";

// This build's platform as manifests and install-state files name it.
inline constexpr std::string_view kBuildPlatform = "linux-x86_64";

// Quenthara's executable relative to its install folder on this platform; the game catalogue's
// linux_exe. Use nuvrek::host_exe(game) for a catalogue entry.
inline constexpr std::string_view kQuentharaExe = "Quenthara.x86_64";

}  // namespace nuvrek::hosts
