// A program the crash and full-disk tests start and kill: it runs the launcher's own install
// code (manifest fetch and verification, then the download pipeline) or its settings save, and
// reports how far it got in a small file the test watches.
//
//   install_driver install BASE_URL CHANNEL KEY_FILE FOLDER PROGRESS_FILE
//       fetches games/quenthara/CHANNEL/linux-x86_64.json from BASE_URL, checks it with the
//       minisign public key in KEY_FILE and installs it into FOLDER; PROGRESS_FILE holds the
//       latest "done total" as two 64-bit numbers. Exit 0 when installed; 1 with the error's
//       debug form on standard error.
//   install_driver settings PATH FIRST COUNT PROGRESS_FILE
//       saves settings_case(FIRST) ... settings_case(FIRST + COUNT - 1) over PATH, one after the
//       other (COUNT 0: without end); PROGRESS_FILE holds the number of saves done.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/encoding.hpp"
#include "common/posix_file.hpp"
#include "config/hosts.hpp"
#include "install/manifest.hpp"
#include "install/pipeline.hpp"
#include "settings_case.hpp"

using namespace nuvrek;

namespace {

void report(int fd, std::uint64_t a, std::uint64_t b) {
  const std::uint64_t v[2] = {a, b};
  (void)!::pwrite(fd, v, sizeof v, 0);
}

int install(char** argv) {
  Fd progress(::open(argv[6], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  auto key = read_file(argv[4]);
  if (!key || !progress.valid()) {
    std::fprintf(stderr, "install_driver: cannot read the key or write the progress file\n");
    return 2;
  }
  CdnClient cdn(argv[2]);
  auto manifest = fetch_manifest(cdn, "quenthara", argv[3], hosts::BUILD_PLATFORM, base64_encode(*key));
  if (!manifest) {
    std::fprintf(stderr, "%s\n", manifest.error().log_text().c_str());
    return 1;
  }
  auto done =
      install_files(cdn, *manifest, argv[5], [&](std::uint64_t d, std::uint64_t t) { report(progress.get(), d, t); });
  if (!done) {
    std::fprintf(stderr, "%s\n%s\n", done.error().log_text().c_str(), done.error().player_text().c_str());
    return 1;
  }
  return 0;
}

int settings(char** argv) {
  Fd progress(::open(argv[5], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  const std::uint64_t first = std::stoull(argv[3]), count = std::stoull(argv[4]);
  for (std::uint64_t i = 0; count == 0 || i < count; ++i) {
    if (auto st = save_settings(argv[2], testing::settings_case(first + i)); !st) {
      std::fprintf(stderr, "%s\n", st.error().c_str());
      return 1;
    }
    report(progress.get(), i + 1, count);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "install") return install(argv);
  if (argc == 6 && std::string(argv[1]) == "settings") return settings(argv);
  std::fprintf(stderr,
               "usage: install_driver install BASE CHANNEL KEY FOLDER PROGRESS | settings PATH FIRST COUNT PROGRESS\n");
  return 2;
}
