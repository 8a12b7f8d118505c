#pragma once
// The launcher's release feed and its signed releases.
//
// The feed (GET with Accept: application/json; 204: no release) is a JSON object with "version"
// and either "platforms" {target: {"url", "signature"}} or "url" and "signature" at the top;
// "notes" and "pub_date" are not used. "signature" is the base64 of a minisign signature file.
//
// The feed itself is not signed, so a release is installed only when its signature verifies with
// the trusted key AND its trusted comment is exactly release_comment(target, version) for the
// version the feed offers: a changed feed can then neither pair a newer version with an older
// signed file nor pass off another file signed with the same key (a game manifest) as a release.
//
// Threads: check_feed and download_release block their thread on the network (call them from the
// update loop's task, never from the UI thread); the others only compute. Nothing here locks.
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "net/http.hpp"
#include "updates/version.hpp"

namespace nuvrek {

// What the updater is configured with.
struct UpdaterSettings {
  std::string feed_url;
  std::string pubkey;  // base64 of a minisign public-key file
  std::string target;  // the feed's platform key, e.g. "linux-x86_64"
  SemVer own_version;  // this launcher's version
};

struct ReleaseOffer {
  std::string version;  // as the feed gives it
  std::string url;
  std::string signature;  // base64 of the minisign signature file
};

// "launcher {target} {version}": the trusted comment a release is signed with.
std::string release_comment(std::string_view target, std::string_view version);

// The feed's reply: nothing for 204 or for a release that is not newer than own_version (decided
// before the platforms are looked at, so an older feed without our target is not an error).
Result<std::optional<ReleaseOffer>> parse_feed(const http::Response& reply, const UpdaterSettings& settings);

// GET of the feed, then parse_feed. Blocks on the network until the feed answers or the client's
// time-outs end the transfer (its connect time-out, 60 s without progress; no overall limit).
Result<std::optional<ReleaseOffer>> check_feed(http::Client& client, const UpdaterSettings& settings);

// Checks the signature of the release bytes with the trusted key and its trusted comment.
Status<> verify_release(std::string_view bytes, const ReleaseOffer& offer, const UpdaterSettings& settings);

// GET of the release (Accept: application/octet-stream) and verify_release over the exact bytes
// received; the verified bytes. Blocks on the network for the whole download, which it holds in
// memory.
Result<std::string> download_release(http::Client& client, const ReleaseOffer& offer, const UpdaterSettings& settings);

}  // namespace nuvrek
