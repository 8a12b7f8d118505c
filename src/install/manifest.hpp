#pragma once
// A build's signed manifest: its files, their sizes, digests and chunks.
//
//   CdnClient cdn(config.games_cdn);
//   auto manifest = fetch_manifest(cdn, "quenthara", "live", hosts::BUILD_PLATFORM, pubkey);
//   if (!manifest) return manifest.error();               // an InstallError
//
// Only fetch_manifest blocks (on the content host and between its attempts); the others only
// compute. Nothing here locks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/cdn.hpp"
#include "install/error.hpp"

namespace nuvrek {

struct FileEntry {
  std::string path;  // relative to the install folder, "/"-separated
  std::uint64_t size = 0;
  std::string sha256;               // 64 lower-case hex digits
  std::vector<std::string> chunks;  // chunk ids (SHA-256 of each chunk) in order
};

struct Manifest {
  std::string game;
  std::string version;
  std::string platform;
  std::optional<std::uint64_t> build;
  std::vector<FileEntry> files;
};

// "games/{game}/{channel}/{platform}.json", the game id as one path segment (percent-encoded).
std::string manifest_path(std::string_view game, std::string_view channel, std::string_view platform);

// Reads a manifest's bytes (strict: one JSON value, an object or the array of its values).
InstallResult<Manifest> parse_manifest(std::string_view body);

// Standard base64 text, white space around it removed, decoded to UTF-8 text; nothing when
// the text is not strict base64 or the bytes are not UTF-8.
std::optional<std::string> decode_base64_text(std::string_view text);

// Checks the signature (base64 text of a minisign signature file) of a manifest body with
// the key (base64 text of a minisign public-key file), then reads the manifest.
InstallResult<Manifest> verify_manifest(std::string_view body, std::string_view signature_text,
                                        std::string_view key_text);

// Fetches a manifest and its signature and verifies them; a bad signature is fetched and
// verified again up to three more times, 2 s apart. Blocks its thread for every transfer and
// every pause (`sleep`): call it from a task, never from the UI thread.
InstallResult<Manifest> fetch_manifest(CdnFetch& cdn, std::string_view game, std::string_view channel,
                                       std::string_view platform, std::string_view key_text,
                                       const Sleep& sleep = real_sleep());

}  // namespace nuvrek
