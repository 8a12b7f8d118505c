// nuvrek-release-feed: the development release feed.
//
//   nuvrek-release-feed [--release FOLDER] [--port N] [--slow MS]
//
// Serves the launcher's feed on 127.0.0.1 (port 0 or none: a free port) and prints the feed's
// address on its first line of output once it accepts connections; runs until interrupted.
// FOLDER is what dev/updates/make-release wrote: "version", "target", "nuvrek-launcher" and its
// signature "nuvrek-launcher.minisig". Without it the feed answers 204 (no release). --slow
// pauses MS milliseconds after each 64 KiB of the release, so that the download can be watched.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "common/posix_file.hpp"
#include "release_feed.hpp"

namespace {
volatile std::sig_atomic_t stop_requested = 0;
void on_signal(int) { stop_requested = 1; }

int usage() {
  std::cerr << "usage: nuvrek-release-feed [--release FOLDER] [--port N] [--slow MS]\n";
  return 2;
}

std::string slurp(const std::filesystem::path& p) {
  auto bytes = nuvrek::read_file(p);
  if (!bytes) throw std::runtime_error("cannot read " + p.string() + ": " + nuvrek::os_error_text(bytes.error()));
  return std::move(bytes.value());
}

std::string first_line(const std::filesystem::path& p) {
  std::string text = slurp(p);
  return text.substr(0, text.find('\n'));
}
}  // namespace

int main(int argc, char** argv) {
  std::string release;
  int port = 0, slow = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--release") release = argv[++i];
    else if (arg == "--port") port = std::atoi(argv[++i]);
    else if (arg == "--slow") slow = std::atoi(argv[++i]);
    else return usage();
  }
  try {
    nuvrek::dev::ReleaseFeed feed(port);
    if (!release.empty()) {
      const std::filesystem::path dir = release;
      feed.offer(first_line(dir / "version"), first_line(dir / "target"), slurp(dir / "nuvrek-launcher"),
                 slurp(dir / "nuvrek-launcher.minisig"));
    }
    feed.slow_down(std::chrono::milliseconds(slow));
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::cout << feed.feed_url() << std::endl;
    while (!stop_requested) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } catch (const std::exception& e) {
    std::cerr << "nuvrek-release-feed: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
