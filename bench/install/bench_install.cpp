// bench_install: one install run against a content host, for bench/install/run.sh and for the
// install test that kills an install midway.
//
//   bench_install --cdn URL --key PUBLIC_KEY_FILE --folder DIR [--game ID] [--platform NAME]
//
// Fetches and verifies the manifest, installs its files into DIR, and prints
// "seconds=S peak_rss_kib=K" (the process's peak resident memory) on success.
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>

#include "common/encoding.hpp"
#include "config/hosts.hpp"
#include "install/manifest.hpp"
#include "install/pipeline.hpp"

int main(int argc, char** argv) {
  std::string cdn, key_file, folder, game = "quenthara", platform(nuvrek::hosts::BUILD_PLATFORM);
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i], value = argv[i + 1];
    if (arg == "--cdn") cdn = value;
    else if (arg == "--key") key_file = value;
    else if (arg == "--folder") folder = value;
    else if (arg == "--game") game = value;
    else if (arg == "--platform") platform = value;
  }
  if (cdn.empty() || key_file.empty() || folder.empty()) {
    std::cerr << "usage: bench_install --cdn URL --key PUBLIC_KEY_FILE --folder DIR\n";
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
  auto done = nuvrek::install_files(client, *manifest, folder, [](std::uint64_t, std::uint64_t) {});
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
