#include "install/manifest.hpp"

#include <chrono>
#include <utility>

#include "common/encoding.hpp"
#include "common/minisign.hpp"
#include "common/utf8.hpp"
#include "json/strict.hpp"
#include "net/url.hpp"

namespace nuvrek {

namespace {

const json::Record<FileEntry>& file_entry_record() {
  static const auto r = json::Record<FileEntry>("FileEntry")
                            .required("path", &FileEntry::path)
                            .required("size", &FileEntry::size)
                            .required("sha256", &FileEntry::sha256)
                            .defaulted("chunks", &FileEntry::chunks, std::vector<std::string>{})
                            .min_elements(3);
  return r;
}

// The record is a function-local static, built once on first use, as is the file entry record it
// refers to, so the returned references stay valid between calls.
const json::Record<Manifest>& manifest_record() {
  static const auto r = json::Record<Manifest>("Manifest")
                            .required("game", &Manifest::game)
                            .required("version", &Manifest::version)
                            .required("platform", &Manifest::platform)
                            .optional("build", &Manifest::build)
                            .required("files", &Manifest::files, file_entry_record());
  return r;
}

}  // namespace

std::string manifest_path(std::string_view game, std::string_view channel, std::string_view platform) {
  std::string out = "games/";
  out.append(path_segment(game)).append("/").append(channel).append("/").append(platform).append(".json");
  return out;
}

InstallResult<Manifest> parse_manifest(std::string_view body) {
  return json::parse(body, manifest_record()).map_error(InstallError::bad_manifest);
}

std::optional<std::string> decode_base64_text(std::string_view text) {
  // Checked twice: here for the text that trim walks over, and below for the decoded bytes, which
  // may be invalid UTF-8 even when the base64 is correct.
  if (!utf8::is_valid(text)) return std::nullopt;
  auto bytes = base64_decode(utf8::trim(text));
  if (!bytes || !utf8::is_valid(*bytes)) return std::nullopt;
  return bytes;
}

InstallResult<Manifest> verify_manifest(std::string_view body, std::string_view signature_text,
                                        std::string_view key_text) {
  auto key_file = decode_base64_text(key_text);
  if (!key_file) return Err{InstallError::bad_signature()};
  auto key = minisign::parse_public_key(*key_file);
  if (!key) return Err{InstallError::bad_signature()};
  auto sig_file = decode_base64_text(signature_text);
  if (!sig_file) return Err{InstallError::bad_signature()};
  auto sig = minisign::parse_signature(*sig_file);
  if (!sig) return Err{InstallError::bad_signature()};
  if (!minisign::verify(*key, *sig, body)) return Err{InstallError::bad_signature()};
  return parse_manifest(body);
}

InstallResult<Manifest> fetch_manifest(CdnFetch& cdn, std::string_view game, std::string_view channel,
                                       std::string_view platform, std::string_view key_text, const Sleep& sleep) {
  const std::string path = manifest_path(game, channel, platform);
  for (int retries = 0;; ++retries) {
    NUVREK_TRY(body, cdn.get(path));
    NUVREK_TRY(sig, cdn.get(path + ".sig"));
    auto manifest = verify_manifest(body, utf8::lossy(sig), key_text);
    if (manifest || manifest.error().kind() != InstallError::Kind::BadSignature || retries >= 3) return manifest;
    sleep(std::chrono::seconds(2));
  }
}

}  // namespace nuvrek
