// bench_install: one install run against a content host, for bench/install/run.sh and for the
// install test that kills an install midway.
//
//   bench_install --cdn URL --key PUBLIC_KEY_FILE --folder DIR [--game ID] [--platform NAME]
//   bench_install --cdn URL --key PUBLIC_KEY_FILE --fetch-only [--game ID] [--platform NAME]
//
// Fetches and verifies the manifest, installs its files into DIR, and prints
// "seconds=S peak_rss_kib=K" (the process's peak resident memory) on success. With --fetch-only,
// the reference for an install: the same requests for every chunk of the manifest, one at a time
// in manifest order over the same client, their bodies dropped as they arrive (no file work).
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>

#include "common/encoding.hpp"
#include "config/hosts.hpp"
#include "install/cdn.hpp"
#include "install/manifest.hpp"
#include "install/pipeline.hpp"

namespace {

class DroppingSink final : public nuvrek::BodySink {
 public:
  void begin() override {}
  bool data(const char*, std::size_t) override { return true; }
};

// Every chunk of the manifest, in order, one request at a time.
nuvrek::InstallStatus fetch_every_chunk(nuvrek::CdnFetch& cdn, const nuvrek::Manifest& manifest) {
  DroppingSink sink;
  for (const auto& file : manifest.files)
    for (const auto& id : file.chunks)
      if (auto got = cdn.get_into("games/chunks/" + id, sink); !got) return nuvrek::Err{std::move(got).error()};
  return nuvrek::Ok{};
}

}  // namespace

int main(int argc, char** argv) {
  std::string cdn, key_file, folder, game = "quenthara", platform(nuvrek::hosts::BUILD_PLATFORM);
  bool fetch_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--fetch-only") {
      fetch_only = true;
      continue;
    }
    if (i + 1 == argc) break;
    const std::string value = argv[++i];
    if (arg == "--cdn") cdn = value;
    else if (arg == "--key") key_file = value;
    else if (arg == "--folder") folder = value;
    else if (arg == "--game") game = value;
    else if (arg == "--platform") platform = value;
  }
  if (cdn.empty() || key_file.empty() || (folder.empty() && !fetch_only)) {
    std::cerr << "usage: bench_install --cdn URL --key PUBLIC_KEY_FILE (--folder DIR | --fetch-only)\n";
    return 2;
  }
  std::ifstream in(key_file, std::ios::binary);
  const std::string key_bytes((std::istreambuf_iterator<char>(in)), {});
  const std::string key = nuvrek::base64_encode(key_bytes);

  const auto start = std::chrono::steady_clock::now();
  nuvrek::CdnClient client(cdn);
  auto manifest = nuvrek::fetch_manifest(client, game, "live", platform, key);
  if (!manifest) {
    std::cerr << "bench_install: " << manifest.error().log_text() << "\n";
    return 1;
  }
  auto done = fetch_only ? fetch_every_chunk(client, *manifest)
                         : nuvrek::install_files(client, *manifest, folder, [](std::uint64_t, std::uint64_t) {});
  if (!done) {
    std::cerr << "bench_install: " << done.error().log_text() << "\n";
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::cout << "seconds=" << seconds << " peak_rss_kib=" << usage.ru_maxrss << "\n";
  return 0;
}
