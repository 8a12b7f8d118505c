#pragma once
// Game builds from the content host: the host's paths, the signed manifest, and bringing a
// build's files into an install folder chunk by chunk.
//
//   CdnClient cdn(config.games_cdn);
//   auto manifest = fetch_manifest(cdn, "quenthara", "live", hosts::BUILD_PLATFORM, pubkey);
//   if (!manifest) return manifest.error();               // an InstallError
//   auto done = install_files(cdn, *manifest, folder, [](std::uint64_t done, std::uint64_t total) {...});
//
// Every function here blocks its thread: call them from a task, never from the UI thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/result.hpp"

namespace nuvrek {

namespace http {
class Client;
}

// The failure of reading the content host, verifying a manifest or installing files.
class InstallError {
 public:
  enum class Kind { BadSignature, BadManifest, Corrupt, Network, Disk };

  static InstallError bad_signature() { return InstallError(Kind::BadSignature, {}); }
  static InstallError bad_manifest(std::string text) { return InstallError(Kind::BadManifest, std::move(text)); }
  static InstallError corrupt(std::string path) { return InstallError(Kind::Corrupt, std::move(path)); }
  static InstallError network(std::string text) { return InstallError(Kind::Network, std::move(text)); }
  static InstallError disk(std::string text) { return InstallError(Kind::Disk, std::move(text)); }
  // Disk, carrying the system's message and error number: "No space left on device (os error 28)".
  static InstallError from_io(const std::error_code& ec);

  Kind kind() const { return kind_; }
  // The carried text (empty for BadSignature).
  const std::string& text() const { return text_; }
  // The sentence the player sees.
  std::string display() const;
  // The form for diagnostic lines: `BadSignature`, `Network("…")`, ….
  std::string debug() const;

  bool operator==(const InstallError&) const = default;

 private:
  InstallError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

template <typename T>
using InstallResult = Result<T, InstallError>;
using InstallStatus = Status<InstallError>;

// Receives a body as it arrives. begin() starts each attempt's body anew (an attempt that
// broke off is read again from its start); data() returning false stops the reading.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual void begin() = 0;
  virtual bool data(const char* bytes, std::size_t size) = 0;
};

// How the install code reads the content host: paths relative to its base URL.
class CdnFetch {
 public:
  virtual ~CdnFetch() = default;
  // The whole body of `path`.
  virtual InstallResult<std::string> get(std::string_view path) = 0;
  // The body of `path` handed to `sink` as it arrives. True when the body was read to its
  // end, false when the sink stopped it. The default reads it whole through get().
  virtual InstallResult<bool> get_into(std::string_view path, BodySink& sink);
};

using Sleep = std::function<void(std::chrono::milliseconds)>;
// std::this_thread::sleep_for.
Sleep real_sleep();

// The content host over HTTP: a GET with up to four attempts, 500 ms, 1 s and 1.5 s apart;
// a 4xx answer ends it at once. Failures are InstallError::Network.
class CdnClient final : public CdnFetch {
 public:
  explicit CdnClient(std::string base, Sleep sleep = real_sleep());
  ~CdnClient() override;
  InstallResult<std::string> get(std::string_view path) override;
  InstallResult<bool> get_into(std::string_view path, BodySink& sink) override;
  // "{base without its trailing slashes}/{path}".
  std::string url(std::string_view path) const;

 private:
  std::string base_;
  Sleep sleep_;
  std::unique_ptr<http::Client> client_;
};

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

// "games/{game}/{channel}/{platform}.json".
std::string manifest_path(std::string_view game, std::string_view channel, std::string_view platform);

// Reads a manifest's bytes (strict: one JSON value, an object or the array of its values).
InstallResult<Manifest> read_manifest(std::string_view body);

// Standard base64 text, white space around it removed, decoded to UTF-8 text; nothing when
// the text is not strict base64 or the bytes are not UTF-8.
std::optional<std::string> decode_base64_text(std::string_view text);

// Checks the signature (base64 text of a minisign signature file) of a manifest body with
// the key (base64 text of a minisign public-key file), then reads the manifest.
InstallResult<Manifest> verify_manifest(std::string_view body, std::string_view signature_text,
                                        std::string_view key_text);

// Fetches a manifest and its signature and verifies them; a bad signature is fetched and
// verified again up to three more times, 2 s apart.
InstallResult<Manifest> fetch_manifest(CdnFetch& cdn, std::string_view game, std::string_view channel,
                                       std::string_view platform, std::string_view key_text,
                                       const Sleep& sleep = real_sleep());

// The install-state file of a folder and the two readers of it.
inline constexpr std::string_view INSTALL_STATE_FILE = ".nuvrek-install.json";
std::optional<std::string> read_installed_version(const std::filesystem::path& folder);
std::optional<std::uint64_t> read_installed_build(const std::filesystem::path& folder);
// The file's exact bytes for a manifest: {"build":…,"game":…,"platform":…,"version":…}.
std::string install_state_text(const Manifest& manifest);

// The destination of a manifest path below folder, or BadManifest "unsafe path {}".
InstallResult<std::filesystem::path> safe_join(const std::filesystem::path& folder, std::string_view path);

// Whether the file at dest is a regular file with the entry's size and digest.
bool file_matches(const std::filesystem::path& dest, const FileEntry& entry);

// Progress of an install: bytes accounted for so far, and the build's total.
using InstallProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Brings every file of the manifest into folder: files in place are kept, the others are
// downloaded chunk by chunk into "{name}.partial", checked, flushed and renamed into place;
// then the install-state file is written. Requests go one at a time in manifest order; while
// the next chunk arrives, up to a few earlier ones are still being hashed and written (each
// chunk is checked before it is handed on). progress is called on the calling thread.
InstallStatus install_files(CdnFetch& cdn, const Manifest& manifest, const std::filesystem::path& folder,
                            const InstallProgress& progress);

}  // namespace nuvrek
