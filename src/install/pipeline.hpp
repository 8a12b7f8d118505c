#pragma once
// Bringing a build's files into an install folder chunk by chunk.
//
//   auto done = install_files(cdn, *manifest, folder, [](std::uint64_t done, std::uint64_t total) {...});
//
// Blocks its thread: call it from a task, never from the UI thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "install/cdn.hpp"
#include "install/error.hpp"
#include "install/manifest.hpp"

namespace nuvrek {

// The destination of a manifest path below folder, or BadManifest "unsafe path {}".
InstallResult<std::filesystem::path> safe_join(const std::filesystem::path& folder, std::string_view path);

// Whether the file at dest is a regular file with the entry's size and digest.
bool file_matches(const std::filesystem::path& dest, const FileEntry& entry);

// Progress of an install: bytes accounted for so far, and the build's total.
using ProgressCallback = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Brings every file of the manifest into folder: files in place are kept, the others are
// downloaded chunk by chunk into "{name}.partial", checked, flushed and renamed into place;
// then the install-state file is written. A manifest with an unsafe path, or with a path that
// takes a name the install gives files of its own (the install-state file and its temporary
// files, a listed file's ".partial" file), is refused before anything is written.
// Requests go one at a time in manifest order; each chunk is hashed as it arrives and checked
// before it is written. A few threads find ahead of the requests which files are in place. A
// file of several chunks is written while its next chunks arrive; a small file of one chunk
// goes as checked bytes to the closing thread, which makes it. The closing thread flushes and
// renames complete files while the next files download (each renamed only after its flush, in
// manifest order); the install-state file is written only after every rename. progress is
// called on the calling thread.
InstallStatus install_files(CdnFetch& cdn, const Manifest& manifest, const std::filesystem::path& folder,
                            const ProgressCallback& progress);

}  // namespace nuvrek
