// make_build: writes a game build for the development content host and signs its manifest.
//
//   make_build --source DIR --out ROOT --key SECRET_KEY [--game ID] [--channel NAME]
//              [--platform NAME] [--version TEXT] [--build N] [--chunk-size BYTES]
//              [--small-chunks LIMIT:BYTES] [--legacy] [--trusted-comment TEXT]
//   make_build --sign MANIFEST --key SECRET_KEY [--legacy] [--trusted-comment TEXT]
//
// The first form cuts every regular file below DIR (in byte order of their paths) into
// chunks of --chunk-size bytes (default 4 MiB; files smaller than LIMIT into chunks of the
// --small-chunks size), stores each chunk as ROOT/games/chunks/<sha256>, and writes the
// manifest ROOT/games/<game>/<channel>/<platform>.json. Both forms then sign the manifest
// with minisign (the secret key must have no password: minisign -G -W) and store the
// signature file as base64 text beside it, in "<manifest>.sig".

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

#include "common/encoding.hpp"
#include "common/sha256.hpp"

// POSIX leaves this declaration to the program. run() passes it on, so minisign starts with the
// same environment as this tool.
extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Options {
  fs::path source, out, key, sign;
  std::string game = "quenthara", channel = "live", platform = "linux-x86_64", version = "1.0";
  // Left unset without --build, and make() then writes null as the manifest's "build".
  std::optional<unsigned long long> build;
  std::size_t chunk_size = 4u << 20;
  // A small_chunk of 0 turns the small-file rule off, whatever small_limit says.
  std::size_t small_limit = 0, small_chunk = 0;
  bool legacy = false;
  std::optional<std::string> trusted_comment;
  std::string minisign = "minisign";
};

[[noreturn]] void die(const std::string& text) {
  std::cerr << "make_build: " << text << "\n";
  std::exit(1);
}

void write_file(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  // The explicit flush brings out errors of the last buffered bytes here. The destructor would
  // flush too, but would drop the failure silently.
  if (!out.write(data.data(), static_cast<std::streamsize>(data.size())) || !out.flush())
    die("cannot write " + p.string());
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) die("cannot read " + p.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts args[0], looked up in PATH, and waits for it. No shell is involved, so spaces or quotes
// in paths and comments reach the program unchanged. Gives the exit code, or -1 when the program
// could not be started or was ended by a signal, so a caller need only test for 0.
int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // These pointers borrow the strings in args, which must stay unchanged until the spawn call
  // returns.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void sign(const Options& o, const fs::path& manifest) {
  // Appending with += keeps the existing extension: live.json becomes live.json.minisig, where
  // replace_extension would give live.minisig.
  fs::path minisig = manifest;
  minisig += ".minisig";
  std::vector<std::string> args = {o.minisign,      "-S", "-q", "-s", o.key.string(), "-m", manifest.string(), "-x",
                                   minisig.string()};
  if (o.legacy) args.push_back("-l");
  if (o.trusted_comment) {
    args.push_back("-t");
    args.push_back(*o.trusted_comment);
  }
  if (run(args) != 0) die("minisign could not sign " + manifest.string());
  fs::path sig = manifest;
  sig += ".sig";
  // The raw signature must be read before the next step removes it; only the base64 form stays
  // beside the manifest.
  write_file(sig, nuvrek::base64_encode(read_file(minisig)));
  fs::remove(minisig);
}

void make(const Options& o) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(o.source))
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), o.source));
  // Directory iteration has no specified order. Sorting makes the same tree give the same file
  // list on each run.
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.generic_string() < b.generic_string(); });

  // The store is shared by all games, channels and platforms below the same output folder, so
  // builds with equal chunks share them.
  const fs::path chunks = o.out / "games" / "chunks";
  fs::create_directories(chunks);
  // One buffer serves both chunk sizes, so it takes the larger of the two.
  std::vector<char> buffer(std::max(o.chunk_size, o.small_chunk));
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const auto& rel : files) {
    const fs::path src = o.source / rel;
    const auto size = fs::file_size(src);
    // The limit itself counts as large: with 65536:4096, a file of 65535 bytes is cut into
    // 4096-byte chunks, one of 65536 bytes by chunk_size.
    const std::size_t piece = (o.small_chunk && size < o.small_limit) ? o.small_chunk : o.chunk_size;
    std::ifstream in(src, std::ios::binary);
    if (!in) die("cannot read " + src.string());
    nuvrek::Sha256 whole;
    nlohmann::ordered_json ids = nlohmann::ordered_json::array();
    // With 4 MiB pieces, a 10 MiB file gives chunks of 4, 4 and 2 MiB and stops at the short one.
    // An 8 MiB file gives two full chunks, then a read of 0 bytes ends the loop. An empty file
    // gets an empty chunk list and the hash of no data.
    while (true) {
      in.read(buffer.data(), static_cast<std::streamsize>(piece));
      const auto n = static_cast<std::size_t>(in.gcount());
      if (n == 0) break;
      whole.update(buffer.data(), n);
      nuvrek::Sha256 one;
      one.update(buffer.data(), n);
      const std::string id = one.hex();
      const fs::path dest = chunks / id;
      // The name is the hash of the content, so a chunk already present, from this file or an
      // earlier build, is not written again. Its id is still listed below, because the list must
      // rebuild the file in order, repeats included.
      if (!fs::exists(dest)) write_file(dest, std::string(buffer.data(), n));
      ids.push_back(id);
      if (n < piece) break;
    }
    nlohmann::ordered_json entry;
    entry["path"] = rel.generic_string();
    entry["size"] = size;
    entry["sha256"] = whole.hex();
    entry["chunks"] = std::move(ids);
    entries.push_back(std::move(entry));
  }
  nlohmann::ordered_json manifest;
  manifest["game"] = o.game;
  manifest["version"] = o.version;
  manifest["platform"] = o.platform;
  manifest["build"] = o.build ? nlohmann::ordered_json(*o.build) : nlohmann::ordered_json(nullptr);
  manifest["files"] = std::move(entries);
  const fs::path dir = o.out / "games" / o.game / o.channel;
  fs::create_directories(dir);
  const fs::path path = dir / (o.platform + ".json");
  // Written after all the chunks it names, and before signing, since minisign reads the manifest
  // from disk.
  write_file(path, manifest.dump(2) + "\n");
  sign(o, path);
  std::cout << path.string() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--legacy") {
      o.legacy = true;
      continue;
    }
    // Every option except --legacy takes a value, so an unknown option in last place is reported
    // as a missing value.
    if (i + 1 >= argc) die("missing value after " + arg);
    const std::string v = argv[++i];
    if (arg == "--source") o.source = v;
    else if (arg == "--out") o.out = v;
    else if (arg == "--key") o.key = v;
    else if (arg == "--sign") o.sign = v;
    else if (arg == "--game") o.game = v;
    else if (arg == "--channel") o.channel = v;
    else if (arg == "--platform") o.platform = v;
    else if (arg == "--version") o.version = v;
    else if (arg == "--build") o.build = std::stoull(v);
    else if (arg == "--chunk-size") o.chunk_size = std::stoull(v);
    else if (arg == "--small-chunks") {
      // For 65536:4096 the part before the colon becomes the limit and the part after it the chunk
      // size.
      auto colon = v.find(':');
      if (colon == std::string::npos) die("--small-chunks takes LIMIT:BYTES");
      o.small_limit = std::stoull(v.substr(0, colon));
      o.small_chunk = std::stoull(v.substr(colon + 1));
    } else if (arg == "--trusted-comment") o.trusted_comment = v;
    else if (arg == "--minisign") o.minisign = v;
    else die("unknown option " + arg);
  }
  if (o.key.empty()) die("--key is required");
  // A piece of 0 bytes would end the read loop at once and list every file without chunks.
  if (o.chunk_size == 0) die("--chunk-size must be positive");
  try {
    // --sign wins when both forms are given; --source and --out are then ignored.
    if (!o.sign.empty()) sign(o, o.sign);
    else if (!o.source.empty() && !o.out.empty()) make(o);
    else die("give --source and --out, or --sign");
  } catch (const std::exception& e) {
    die(e.what());
  }
  return 0;
}
