// nuvrek-cdn: the development content host.
//
//   nuvrek-cdn --root FOLDER [--port N] [--faults FILE] [--rate BYTES_PER_SECOND]
//
// Serves FOLDER on 127.0.0.1 (port 0 or none: a free port) and prints the port on its first
// line of output once it accepts connections; runs until it is interrupted. A faults file
// holds lines "COUNT STATUS PATH": the next COUNT requests for PATH answer STATUS (0: the
// body breaks off halfway). --rate sends bodies no faster than that.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <chrono>
#include <thread>

#include "content_host.hpp"

namespace {
volatile std::sig_atomic_t stop_requested = 0;
void on_signal(int) { stop_requested = 1; }

int usage() {
  std::cerr << "usage: nuvrek-cdn --root FOLDER [--port N] [--faults FILE] [--rate BYTES_PER_SECOND]\n";
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  std::string root, faults;
  int port = 0;
  unsigned long long rate = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--root") root = argv[++i];
    else if (arg == "--port") port = std::atoi(argv[++i]);
    else if (arg == "--faults") faults = argv[++i];
    else if (arg == "--rate") rate = std::strtoull(argv[++i], nullptr, 10);
    else return usage();
  }
  if (root.empty()) return usage();
  try {
    nuvrek::dev::ContentHost host(root, port);
    host.set_rate(rate);
    if (!faults.empty()) {
      std::ifstream in(faults);
      if (!in) {
        std::cerr << "nuvrek-cdn: cannot read " << faults << "\n";
        return 1;
      }
      std::string line;
      while (std::getline(in, line)) {
        std::istringstream fields(line);
        int count = 0, status = 0;
        std::string path;
        if (fields >> count >> status >> path) host.fail_next(path, status, count);
      }
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::cout << host.port() << std::endl;
    while (!stop_requested) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } catch (const std::exception& e) {
    std::cerr << "nuvrek-cdn: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
