#include "install/pipeline.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/posix_file.hpp"
#include "common/sha256.hpp"
#include "install/batch_closer.hpp"
#include "install/chunk_sink.hpp"
#include "install/file_writer.hpp"
#include "install/place_checker.hpp"
#include "install/state.hpp"

namespace nuvrek {
namespace fs = std::filesystem;

namespace {

struct Run {
  Run(CdnFetch& c, const ProgressCallback& p) : cdn(c), progress(p) {}
  CdnFetch& cdn;
  const ProgressCallback& progress;
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  // Chunks received and not yet written; the threads read the sinks' bytes, so they are
  // declared after them and stop first.
  static constexpr std::size_t SINKS = 4;
  ChunkSink sinks[SINKS] = {ChunkSink(chunk_hasher), ChunkSink(chunk_hasher), ChunkSink(chunk_hasher),
                            ChunkSink(chunk_hasher)};
  ChunkHasher chunk_hasher;
  FileWriter writer;
  BatchCloser closer;
};

// Files from this size on are written back as they are written.
constexpr std::size_t EARLY_WRITE_BACK = 1 << 20;
// Files of one chunk up to this size are handed to the closing thread as bytes, and it makes
// them: the requests never wait for a file to be created or written.
constexpr std::uint64_t SMALL_FILE = 1 << 20;

// Stands for a download given up because an earlier file failed to get into place; the
// caller reports that file's failure instead.
InstallError given_up() { return InstallError::from_errno(ECANCELED); }

// Fetches the only chunk of a file into the first sink, checked against its id and the file's
// size. The file's digest is the chunk's: the caller checks the id against it.
InstallStatus fetch_only_chunk(Run& run, const FileEntry& entry) {
  if (run.closer.failed()) return Err{given_up()};
  const std::string& id = entry.chunks.front();
  ChunkSink& sink = run.sinks[0];
  sink.limit = entry.size == UINT64_MAX ? entry.size : entry.size + 1;
  NUVREK_TRY(complete, run.cdn.get_into("games/chunks/" + id, sink));
  if (!complete || sink.overrun) return Err{InstallError::corrupt(entry.path)};
  if (sink.digest() != id) return Err{InstallError::corrupt(entry.path)};
  if (sink.bytes.size() > entry.size) return Err{InstallError::corrupt(entry.path)};
  return Ok{};
}

// The checks of a file of one chunk once it is counted as progress.
InstallStatus check_only_chunk(const Run& run, const FileEntry& entry) {
  if (run.sinks[0].bytes.size() != entry.size) return Err{InstallError::corrupt(entry.path)};
  if (entry.chunks.front() != entry.sha256) return Err{InstallError::corrupt(entry.path)};
  return Ok{};
}

// Downloads a small file of one chunk into memory, checked, for the closing thread to write.
InstallResult<std::string> download_small_file(Run& run, const FileEntry& entry) {
  NUVREK_TRY_STATUS(fetch_only_chunk(run, entry));
  const ChunkBytes& bytes = run.sinks[0].bytes;
  std::string out;
  out.reserve(bytes.size());
  for (const auto& r : bytes.ranges()) out.append(static_cast<const char*>(r.iov_base), r.iov_len);
  run.done += out.size();
  run.progress(run.done, run.total);
  NUVREK_TRY_STATUS(check_only_chunk(run, entry));
  return out;
}

// Downloads one file into its ".partial" file, checking every chunk, the length and the
// digest. The file, complete and open, is for the caller to flush and move into place.
// The ".partial" file is always a new one: one left from an earlier run (a file, or a link that
// would lead the writes out of the install folder) is removed first, and the new one is made
// only where no file of its name exists and never through a link. Links to folders above it,
// such as a folder of the game that the player keeps elsewhere, are followed as usual.
InstallResult<Fd> download_file(Run& run, const fs::path& partial, const FileEntry& entry) {
  NUVREK_TRY(fd, create_new_file(partial, 0644).map_error(InstallError::from_errno));

  // A file of one chunk: its bytes are written here at once (handing them to the writer
  // threads would only add waits).
  if (entry.chunks.size() == 1) {
    NUVREK_TRY_STATUS(fetch_only_chunk(run, entry));
    const ChunkBytes& bytes = run.sinks[0].bytes;
    NUVREK_TRY_STATUS(write_ranges(fd.get(), bytes.ranges()).map_error(InstallError::from_errno));
    // Start writing a big file back now, so its flush has little left; small ones are left for
    // the closing thread's flush of the whole batch.
    if (bytes.size() >= EARLY_WRITE_BACK) start_write_back(fd.get(), 0, 0);
    run.done += bytes.size();
    run.progress(run.done, run.total);
    NUVREK_TRY_STATUS(check_only_chunk(run, entry));
    return fd;
  }

  Sha256 digest;
  run.writer.start(fd.get(), &digest);
  std::uint64_t written = 0;
  struct Pending {
    std::uint64_t number, length;
  };
  std::deque<Pending> pending;  // handed to the writer, not yet counted, in order

  // Counts the chunks whose writing is done, in order (all of them when `all`): a failed
  // write ends the file with its error, the others are reported as progress.
  auto collect = [&](bool all) -> InstallStatus {
    while (!pending.empty()) {
      const Pending p = pending.front();
      if (all) run.writer.wait(p.number);
      else if (!run.writer.done(p.number)) break;
      pending.pop_front();
      if (auto err = run.writer.error_of(p.number)) {
        for (const Pending& later : pending) run.writer.wait(later.number);  // they read `digest`
        pending.clear();
        return Err{InstallError::from_errno(*err)};
      }
      run.done += p.length;
      run.progress(run.done, run.total);
    }
    return Ok{};
  };
  // Every earlier chunk is settled first: a failure of its write comes before this one.
  auto failed = [&](InstallError error) -> InstallResult<Fd> {
    NUVREK_TRY_STATUS(collect(true));
    return Err{std::move(error)};
  };

  for (std::size_t i = 0; i < entry.chunks.size(); ++i) {
    const std::string& id = entry.chunks[i];
    // This chunk's sink is free once the chunk it held last (the oldest pending) is done.
    if (pending.size() >= Run::SINKS) run.writer.wait(pending.front().number);
    NUVREK_TRY_STATUS(collect(false));
    if (run.closer.failed()) return failed(given_up());
    ChunkSink& sink = run.sinks[i % Run::SINKS];
    const std::uint64_t left = entry.size - written;
    sink.limit = left == UINT64_MAX ? left : left + 1;
    auto got = run.cdn.get_into("games/chunks/" + id, sink);
    if (!got) return failed(std::move(got).error());
    if (!*got || sink.overrun) return failed(InstallError::corrupt(entry.path));
    if (sink.digest() != id) return failed(InstallError::corrupt(entry.path));
    written += sink.bytes.size();
    if (written > entry.size) return failed(InstallError::corrupt(entry.path));
    pending.push_back({run.writer.submit(&sink.bytes), sink.bytes.size()});
  }
  NUVREK_TRY_STATUS(collect(true));
  if (written != entry.size) return Err{InstallError::corrupt(entry.path)};
  if (digest.hex() != entry.sha256) return Err{InstallError::corrupt(entry.path)};
  return fd;
}

InstallError unsafe_path(std::string_view path) {
  return InstallError::bad_manifest("unsafe path " + std::string(path));
}

// The first listed path that takes a name the install gives files of its own, which it would
// overwrite or delete: the install-state file or one of its temporary files (at the top of the
// folder), or the ".partial" file of a listed file; as a file's name or as a folder above one.
const std::string* taking_own_name(const Manifest& manifest) {
  std::set<std::string, std::less<>> partials;
  for (const auto& entry : manifest.files) partials.insert(entry.path + std::string(PARTIAL_SUFFIX));
  for (const auto& entry : manifest.files) {
    const std::string_view path = entry.path;
    const std::string_view top = path.substr(0, path.find('/'));
    if (top == INSTALL_STATE_FILE || is_unique_temp_name(top, INSTALL_STATE_FILE)) return &entry.path;
    for (std::size_t end = path.find('/'); end != std::string_view::npos; end = path.find('/', end + 1))
      if (partials.contains(path.substr(0, end))) return &entry.path;
    if (partials.contains(path)) return &entry.path;
  }
  return nullptr;
}

// Marks the files whose place, or a folder above or below it, an earlier file of the plan
// goes to: what they find there depends on the earlier one.
void mark_overlaps(std::vector<PlaceChecker::File>& plan) {
  std::set<std::string_view, std::less<>> earlier;
  for (auto& file : plan) {
    const std::string_view path = file.entry->path;
    bool overlaps = earlier.contains(path);
    for (std::size_t slash = path.find('/'); !overlaps && slash != std::string_view::npos;
         slash = path.find('/', slash + 1))
      overlaps = earlier.contains(path.substr(0, slash));
    if (!overlaps) {
      const std::string below = std::string(path) + '/';
      const auto next = earlier.lower_bound(below);
      overlaps = next != earlier.end() && next->starts_with(below);
    }
    file.in_order = overlaps;
    earlier.insert(path);
  }
}

}  // namespace

InstallResult<fs::path> safe_join(const fs::path& folder, std::string_view path) {
  auto refused = [&] { return Err{unsafe_path(path)}; };
  // A NUL would cut the name short in every system call, so it can name no file of its own.
  if (path.empty() || path.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return refused();
  fs::path out = folder;
  std::string_view rest = path;
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    if (piece.empty() || piece == "." || piece == "..") return refused();
    out /= fs::path(std::string(piece));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

bool file_matches(const fs::path& dest, const FileEntry& entry) {
  auto st = file_status(dest);
  if (!st || !S_ISREG(st->st_mode) || static_cast<std::uint64_t>(st->st_size) != entry.size) return false;
  auto opened = open_file(dest, O_RDONLY);
  if (!opened) return false;
  const Fd fd = std::move(*opened);
  advise_sequential_read(fd.get());
  // Reads of up to 1 MiB; a small file's buffer is its size (every byte is read before it is used).
  const std::size_t size = std::max<std::size_t>(1, std::min<std::uint64_t>(entry.size, 1 << 20));
  const std::unique_ptr<char[]> buffer(new char[size]);
  Sha256 digest;
  while (true) {
    const ssize_t n = read_some(fd.get(), buffer.get(), size);
    if (n < 0) return false;
    if (n == 0) break;
    digest.update(buffer.get(), static_cast<std::size_t>(n));
  }
  return digest.hex() == entry.sha256;
}

InstallStatus install_files(CdnFetch& cdn, const Manifest& manifest, const fs::path& folder,
                            const ProgressCallback& progress) {
  std::vector<PlaceChecker::File> plan;
  plan.reserve(manifest.files.size());
  for (const auto& entry : manifest.files) {
    NUVREK_TRY(dest, safe_join(folder, entry.path));
    plan.push_back({&entry, std::move(dest), false});
  }
  if (const std::string* path = taking_own_name(manifest)) return Err{unsafe_path(*path)};
  mark_overlaps(plan);

  Run run{cdn, progress};
  for (const auto& entry : manifest.files) run.total += entry.size;
  progress(0, run.total);

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Err{InstallError::from_io(ec)};
  (void)remove_file(folder / INSTALL_STATE_FILE);  // usually there is none

  // A failure of a file on its way into place comes first: it happened earlier in the plan.
  auto ended = [&](InstallError error) -> InstallStatus {
    NUVREK_TRY_STATUS(run.closer.wait_all());
    return Err{std::move(error)};
  };
  PlaceChecker checker(plan);
  std::unordered_set<std::string> made_folders;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const auto& [entry, dest, in_order] = plan[i];
    if (run.closer.failed()) return run.closer.wait_all();
    bool in_place;
    if (in_order) {
      // An earlier file goes to this place, or to a folder above or below it: it gets there first.
      NUVREK_TRY_STATUS(run.closer.wait_all());
      in_place = file_matches(dest, *entry);
    } else {
      in_place = checker.in_place(i);
    }
    if (in_place) {
      run.done += entry->size;
      progress(run.done, run.total);
      continue;
    }
    // Each folder's creation is asked for once.
    if (fs::path parent = dest.parent_path(); !made_folders.contains(parent.native())) {
      fs::create_directories(parent, ec);
      if (ec) return ended(InstallError::from_io(ec));
      made_folders.insert(parent.native());
    }
    fs::path partial = dest;
    partial += PARTIAL_SUFFIX;
    if (entry->chunks.size() == 1 && entry->size <= SMALL_FILE) {
      auto bytes = download_small_file(run, *entry);
      if (!bytes) return ended(std::move(bytes).error());
      run.closer.hand_over_bytes(std::move(*bytes), std::move(partial), dest);
      continue;
    }
    auto fd = download_file(run, partial, *entry);
    if (!fd) {
      (void)remove_file(partial);
      return ended(std::move(fd).error());
    }
    run.closer.hand_over(std::move(*fd), std::move(partial), dest, entry->size);
  }
  // The install-state file only once every file is flushed and in place.
  NUVREK_TRY_STATUS(run.closer.wait_all());
  return write_install_state(folder, manifest);
}

}  // namespace nuvrek
