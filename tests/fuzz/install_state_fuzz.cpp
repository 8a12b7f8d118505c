// The readers of an install folder's install-state file, on whatever bytes the file holds.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/posix_file.hpp"
#include "fuzz.hpp"
#include "install/state.hpp"

using namespace nuvrek;

namespace {
// Puts each input into one state file in a temporary folder, made on the first call and reused by
// later runs, then runs both readers over that folder; their results are dropped, since here they
// need only return.
const std::filesystem::path& folder() {
  static const std::filesystem::path path = [] {
    std::string tmpl = (std::filesystem::path(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") /
                        "nuvrek-fuzz-state-XXXXXX")
                           .string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    std::atexit([] { std::filesystem::remove_all(folder()); });
    return std::filesystem::path(tmpl);
  }();
  return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = folder() / INSTALL_STATE_FILE;
  // Truncated on open, so a short input after a long one leaves no old tail: 3 bytes after 10 give
  // a 3-byte file.
  Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  FUZZ_CHECK(fd.valid(), "cannot write the install-state file");
  FUZZ_CHECK(write_all(fd.get(), fuzz::text(data, size)).ok(), "cannot write the install-state file");
  fd.close();
  (void)read_installed_version(folder());
  (void)read_installed_build(folder());
  return 0;
}
