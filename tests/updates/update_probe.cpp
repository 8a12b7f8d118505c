// A stand-in for the launcher in the self-update tests: built twice, as the running version and
// as the release that replaces it. It logs that it started (with its version and arguments), and
// the older one then updates itself from the feed through the real Linux layer and restarts.
//
//   NUVREK_PROBE_LOG=FILE update_probe FEED_URL PUBLIC_KEY_FILE [more arguments]
//
// Every line goes to FILE; "started {version} {arguments}" shows what a restart was given.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "common/encoding.hpp"
#include "platform/platform.hpp"
#include "updates/self_update.hpp"

namespace {

std::string log_path;

void log(const std::string& line) {
  std::ofstream out(log_path, std::ios::app);
  out << line << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const char* log_file = std::getenv("NUVREK_PROBE_LOG");
  if (!log_file) return 2;
  log_path = log_file;
  std::string started = std::string("started ") + NUVREK_PROBE_VERSION;
  for (int i = 1; i < argc; ++i) started += std::string(" ") + argv[i];
  log(started);
  if (std::string(NUVREK_PROBE_VERSION) != "0.1.8" || argc < 3) return 0;

  std::ifstream key_in(argv[2], std::ios::binary);
  const std::string key_file((std::istreambuf_iterator<char>(key_in)), {});
  auto update = std::make_shared<nuvrek::SelfUpdate>();
  update->settings = {argv[1], nuvrek::base64_encode(key_file), "linux-x86_64",
                      *nuvrek::parse_semver(NUVREK_PROBE_VERSION)};
  update->self_replace = nuvrek::make_platform().self_replace;
  auto program = update->self_replace->own_program();
  if (!program) return log("no program: " + program.error()), 3;
  update->program = *program;

  nuvrek::AppReleaseSource source(update);
  auto found = source.check();
  if (!found) return log("check failed: " + found.error()), 4;
  if (!found.value()) return log("no release"), 0;
  auto& release = *found.value();
  if (auto d = release.download(); !d) return log("download failed: " + d.error()), 5;
  if (auto i = release.install(); !i) return log("install failed: " + i.error()), 6;
  log("installed " + release.version());
  log(update->self_replace->restart_program(update->program));
  return 7;
}
