/*
 * Finds a newer launcher release and gives out its bytes only after their signature has been
 * checked. check_feed fetches the feed and parse_feed turns the reply into an offer, an empty
 * optional when nothing is newer, or an error. download_release takes that offer, fetches the
 * bytes and passes them through verify_release before returning them. The offer's version text
 * serves both steps, since the signature has to name it.
 */
#include "updates/release.hpp"

#include <map>

#include "common/encoding.hpp"
#include "common/minisign.hpp"
#include "json/strict.hpp"

namespace nuvrek {

namespace {

struct PlatformEntry {
  std::string url;
  std::string signature;
};

// The feed has two forms: downloads listed by target, or a single download at the top level.
// Everything but the version is optional here because parse_feed decides which form it has.
struct Feed {
  std::string version;
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

const json::Record<PlatformEntry>& platform_entry_record() {
  static const auto r = json::Record<PlatformEntry>("PlatformEntry")
                            .required("url", &PlatformEntry::url)
                            .required("signature", &PlatformEntry::signature);
  return r;
}

const json::Record<Feed>& feed_record() {
  static const auto r = json::Record<Feed>("Feed")
                            .required("version", &Feed::version)
                            .optional("platforms", &Feed::platforms, platform_entry_record())
                            .optional("url", &Feed::url)
                            .optional("signature", &Feed::signature);
  return r;
}

bool success(long status) { return status >= 200 && status <= 299; }

}  // namespace

// For the target "linux-x86_64" and version "1.4.0" this gives "launcher linux-x86_64 1.4.0".
// Releases must be signed with exactly this text, as verify_release compares for equality.
std::string release_comment(std::string_view target, std::string_view version) {
  return "launcher " + std::string(target) + " " + std::string(version);
}

Result<std::optional<ReleaseOffer>> parse_feed(const http::Response& reply, const UpdaterSettings& settings) {
  // Tested before the body is read, because 204 also counts as a success and its empty body would
  // fail as JSON.
  if (reply.status == 204) return std::optional<ReleaseOffer>();
  if (!success(reply.status)) return fail("the release feed answered " + http::status_text(reply.status));
  auto feed = json::parse(reply.body, feed_record());
  if (!feed) return fail("the release feed is not a release: " + feed.error());
  // Versions are compared as semantic versions, not as text: 1.10.0 is newer than 1.9.0, and
  // 1.4.0-beta is older than 1.4.0.
  auto version = parse_semver(feed->version);
  if (!version) return fail("the release feed is not a release: " + version.error());

  // A release that is not newer is no release, whatever else the feed says of it.
  if (compare_precedence(*version, settings.own_version) <= 0) return std::optional<ReleaseOffer>();

  // Keeps the version as the feed wrote it, because its text goes into the comment the signature
  // is compared with.
  ReleaseOffer offer{feed->version, {}, {}};
  if (feed->platforms) {
    // Once the feed lists platforms, a missing target is an error, and a download at the top level
    // is not tried.
    const auto entry = feed->platforms->find(settings.target);
    if (entry == feed->platforms->end()) return fail("the release feed has no release for " + settings.target);
    offer.url = entry->second.url;
    offer.signature = entry->second.signature;
  } else if (feed->url && feed->signature) {
    offer.url = *feed->url;
    offer.signature = *feed->signature;
  } else {
    return fail("the release feed names no download and signature");
  }
  return std::optional<ReleaseOffer>(std::move(offer));
}

Result<std::optional<ReleaseOffer>> check_feed(http::Client& client, const UpdaterSettings& settings) {
  auto reply = client.send(http::get(settings.feed_url).header("Accept", "application/json"));
  if (!reply) return fail("the release feed could not be reached: " + reply.error());
  return parse_feed(*reply, settings);
}

Status<> verify_release(std::string_view bytes, const ReleaseOffer& offer, const UpdaterSettings& settings) {
  // The key and the signature each arrive as a whole minisign file in base64, so both are decoded
  // first and parsed second.
  const auto key_file = base64_decode(settings.pubkey);
  if (!key_file) return fail("the trusted key is not base64");
  auto key = minisign::parse_public_key(*key_file);
  if (!key) return fail("the trusted key is not a minisign key: " + key.error());
  const auto signature_file = base64_decode(offer.signature);
  if (!signature_file) return fail("the release's signature is not base64");
  auto signature = minisign::parse_signature(*signature_file);
  if (!signature) return fail("the release's signature can't be read: " + signature.error());
  if (auto verified = minisign::verify(*key, *signature, bytes); !verified)
    return fail("the release's signature does not verify: " + verified.error());
  // A valid signature shows only that the key's holder signed these bytes. The comment ties them
  // to a target and version, so an older release, or one for another platform, is refused when
  // offered under this version. It is compared after verify because minisign signs the trusted
  // comment too.
  const std::string expected = release_comment(settings.target, offer.version);
  if (signature->trusted_comment != expected)
    return fail("the release is signed as " + debug_quoted(signature->trusted_comment) + ", not as " +
                debug_quoted(expected));
  return Ok{};
}

Result<std::string> download_release(http::Client& client, const ReleaseOffer& offer, const UpdaterSettings& settings) {
  auto reply = client.send(http::get(offer.url).header("Accept", "application/octet-stream"));
  if (!reply) return fail("the release could not be downloaded: " + reply.error());
  if (!success(reply->status)) return fail("the release download answered " + http::status_text(reply->status));
  // The whole download is held in memory until it has been verified. On failure the caller gets
  // the reason and none of the bytes.
  NUVREK_TRY_STATUS(verify_release(reply->body, offer, settings));
  return std::move(reply->body);
}

}  // namespace nuvrek
