// Crashes at any moment: a real install of a build of about 215 MiB from the development
// content host, and a loop of settings saves, each killed with SIGKILL at 20 moments chosen from
// a fixed seed and then run again to the end. After every kill: no file in place that does not
// match its digest, the install-state file absent or exact (and only claiming a build whose
// files are all in place), the settings file absent or whole. After every finished run: the
// build in place, the install-state file exact, no temporary or ".partial" file left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/posix_file.hpp"
#include "content_host.hpp"
#include "install/manifest.hpp"
#include "install/pipeline.hpp"
#include "install/state.hpp"
#include "settings_case.hpp"
#include "support/child_process.hpp"
#include "support/signing_tool.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace nuvrek;
using namespace nuvrek::testing;
using namespace std::chrono_literals;

const fs::path DRIVER = fs::path(NUVREK_BINARY_DIR) / "tests/install_driver";
const fs::path MAKE_BUILD = fs::path(NUVREK_BINARY_DIR) / "dev/make_build/make_build";
constexpr unsigned SEED = 19;
constexpr int KILLS = 20;

// Bytes from a seeded generator, fast enough for a few hundred MiB.
void write_noise(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
  fs::create_directories(path.parent_path());
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(fd.valid()) << path;
  std::vector<std::uint64_t> block(1 << 17);
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::uint64_t left = size; left > 0;) {
    for (auto& v : block) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      v = x;
    }
    const std::size_t n = std::min<std::uint64_t>(left, block.size() * sizeof(std::uint64_t));
    ASSERT_TRUE(write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(block.data()), n)).ok());
    left -= n;
  }
}

// Two builds over the same paths (about 215 MiB each); `second` changes most files' bytes.
void write_game(const fs::path& dir, bool second) {
  auto seed = [&](std::uint64_t n, bool keep) { return second && !keep ? n + 1000 : n; };
  write_noise(dir / "Quenthara.x86_64", (32 << 20) + 4321, seed(1, false));
  for (int i = 0; i < 4; ++i)
    write_noise(dir / ("data/pak" + std::to_string(i) + ".pak"), (30ull << 20) + i * 977, seed(10 + i, i == 2));
  for (int i = 0; i < 16; ++i)
    write_noise(dir / ("data/maps/m" + std::to_string(i) + ".bin"), (4 << 20) + i * 12345, seed(20 + i, i % 4 == 0));
  for (int i = 0; i < 120; ++i)
    write_noise(dir / ("data/small/s" + std::to_string(i) + ".txt"), 1000 + i * 131, seed(100 + i, i % 2 == 0));
}

std::uint64_t read_progress(const fs::path& file, std::uint64_t* total = nullptr) {
  std::uint64_t v[2] = {0, 0};
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.valid() && ::pread(fd.get(), v, sizeof v, 0) != sizeof v) v[0] = v[1] = 0;
  if (total) *total = v[1];
  return v[0];
}

// Every file below `folder` except the build's files and the install-state file.
std::vector<std::string> strays(const fs::path& folder, const Manifest& m) {
  std::set<std::string> known = {std::string(INSTALL_STATE_FILE)};
  for (const auto& f : m.files) known.insert(f.path);
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (!e.is_directory() && !known.count(e.path().lexically_relative(folder).string()))
      out.push_back(e.path().lexically_relative(folder).string());
  return out;
}

// The install-state file's temporary files in a folder.
std::vector<std::string> state_temporaries(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(std::string(INSTALL_STATE_FILE) + ".")) out.push_back(name);
  }
  return out;
}

class CrashTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  fs::path folder_ = tmp_.path() / "Quenthara";
  fs::path progress_ = tmp_.path() / "progress";

  // Starts the driver; kills it when `kill_at` says so (given the done and total bytes), else
  // lets it end. True when it was killed.
  template <typename KillAt>
  bool run_driver(const std::vector<std::string>& args, KillAt kill_at, std::string* errors = nullptr) {
    fs::remove(progress_);
    std::vector<std::string> argv = {DRIVER.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    Child child(argv, {}, tmp_.path() / "driver.err");
    EXPECT_TRUE(child.started());
    const auto limit = std::chrono::steady_clock::now() + 300s;
    bool killed = false;
    while (child.running() && std::chrono::steady_clock::now() < limit) {
      std::uint64_t total = 0;
      const std::uint64_t done = read_progress(progress_, &total);
      if (kill_at(done, total)) {
        ::kill(child.pid(), SIGKILL);
        killed = true;
        break;
      }
      std::this_thread::sleep_for(200us);
    }
    auto status = child.wait(60s);
    if (errors) *errors = child.errors();
    EXPECT_TRUE(status.has_value()) << "the driver did not end";
    if (!killed) {
      EXPECT_EQ(status, 0) << child.errors();
    }
    return killed && status == 128 + SIGKILL;
  }
};

TEST_F(CrashTest, InstallKilledAtAnyMomentLosesNothing) {
  const fs::path host_root = tmp_.path() / "host";
  for (const auto& [channel, second] : {std::pair{"live", false}, std::pair{"beta", true}}) {
    const fs::path source = tmp_.path() / "source";
    write_game(source, second);
    ASSERT_EQ(run({MAKE_BUILD.string(), "--source", source.string(), "--out", host_root.string(), "--key",
                   dev_secret_key().string(), "--channel", channel, "--version", second ? "1.1" : "1.0", "--build",
                   second ? "2" : "1", "--small-chunks", "65536:16384"}),
              0);
    fs::remove_all(source);
  }
  auto read_build = [&](const char* channel) {
    auto m = parse_manifest(read_bytes(host_root / manifest_path("quenthara", channel, "linux-x86_64")));
    EXPECT_TRUE(m.ok());
    return m ? *m : Manifest{};
  };
  const Manifest builds[2] = {read_build("live"), read_build("beta")};
  const char* channels[2] = {"live", "beta"};
  dev::ContentHost host(host_root);

  std::mt19937 random(SEED);
  std::uniform_real_distribution<double> moment(0.0, 1.0);
  std::uniform_int_distribution<int> late_us(0, 3000);
  int survived = 0;
  std::optional<int> previous;
  for (int i = 0; i < KILLS; ++i) {
    const int target = i % 2;
    const Manifest& want = builds[target];
    const std::vector<std::string> args = {
        "install", host.base_url(), channels[target], dev_public_key().string(), folder_.string(), progress_.string()};
    // Every fifth moment is the end of the run, when every byte is in: while the install-state
    // file is being written (its temporary file is there), or a few milliseconds later.
    const double f = i % 5 == 4 ? ((i / 5) % 2 == 0 ? 1.0 : 1.05) : moment(random);
    const int late = late_us(random);
    auto kill_at = [&, late_seen = std::optional<std::chrono::steady_clock::time_point>()](
                       std::uint64_t done, std::uint64_t total) mutable {
      if (total == 0) return false;
      if (f < 1.0) return done >= static_cast<std::uint64_t>(f * static_cast<double>(total));
      if (done < total) return false;
      if (f < 1.03) return !state_temporaries(folder_).empty();
      if (!late_seen) late_seen = std::chrono::steady_clock::now();
      return std::chrono::steady_clock::now() - *late_seen >= std::chrono::microseconds(late);
    };
    const bool killed = run_driver(args, kill_at);
    survived += killed;

    // Whatever moment it was: every file in place is whole, the state file claims nothing false.
    for (const auto& entry : want.files) {
      const fs::path dest = folder_ / entry.path;
      if (!fs::exists(dest)) continue;
      bool whole = file_matches(dest, entry);
      if (!whole && previous) whole = file_matches(dest, builds[*previous].files[&entry - want.files.data()]);
      EXPECT_TRUE(whole) << "kill " << i << " at " << f << ": " << entry.path << " is neither build's file";
    }
    const auto state = read_file(folder_ / INSTALL_STATE_FILE);
    if (state) {
      const bool exact_new = *state == install_state_text(want);
      const bool exact_old = previous && *state == install_state_text(builds[*previous]);
      EXPECT_TRUE(exact_new || exact_old) << "kill " << i << ": install-state file " << *state;
      if (exact_new) {
        for (const auto& entry : want.files)
          EXPECT_TRUE(file_matches(folder_ / entry.path, entry)) << "claimed installed without " << entry.path;
      }
    }

    // Run again, to the end.
    run_driver(args, [](std::uint64_t, std::uint64_t) { return false; });
    for (const auto& entry : want.files) EXPECT_TRUE(file_matches(folder_ / entry.path, entry)) << entry.path;
    const auto final_state = read_file(folder_ / INSTALL_STATE_FILE);
    EXPECT_EQ(final_state ? *final_state : "(none)", install_state_text(want));
    EXPECT_EQ(strays(folder_, want), std::vector<std::string>{}) << "after kill " << i;
    previous = target;
    if (HasFailure()) break;
  }
  std::printf("[crash] install: %d of %d kills landed mid-run and were survived\n", survived, KILLS);
  EXPECT_GE(survived, KILLS - 2);
}

TEST_F(CrashTest, SettingsSaveKilledAtAnyMomentKeepsAWholeFile) {
  const fs::path path = tmp_.path() / "config/com.nuvrek.launcher/settings.json";
  std::mt19937 random(SEED);
  std::uniform_int_distribution<int> saves(0, 12);
  std::uniform_int_distribution<int> late_us(0, 4000);
  int survived = 0;
  for (int i = 0; i < KILLS; ++i) {
    const std::uint64_t first = 1000ull * (i + 1);
    const std::uint64_t after = static_cast<std::uint64_t>(saves(random));
    const auto late = std::chrono::microseconds(late_us(random));
    std::optional<std::chrono::steady_clock::time_point> seen;
    survived += run_driver({"settings", path.string(), std::to_string(first), "0", progress_.string()},
                           [&](std::uint64_t done, std::uint64_t) {
                             if (done < after) return false;
                             if (!seen) seen = std::chrono::steady_clock::now();
                             return std::chrono::steady_clock::now() - *seen >= late;
                           });
    if (auto text = read_file(path)) {
      auto parsed = parse_settings(*text);
      ASSERT_TRUE(parsed.ok()) << "kill " << i << ": the settings file does not parse: " << parsed.error();
      const std::uint64_t n = std::stoull(parsed->client_id.substr(5));
      EXPECT_EQ(*parsed, settings_case(n)) << "kill " << i << ": not one whole save";
    } else {
      EXPECT_EQ(i, 0) << "the settings file went missing";
    }
    // Run again, to the end.
    run_driver({"settings", path.string(), std::to_string(first + 500), "3", progress_.string()},
               [](std::uint64_t, std::uint64_t) { return false; });
    auto final_text = read_file(path);
    ASSERT_TRUE(final_text.ok());
    auto final_settings = parse_settings(*final_text);
    ASSERT_TRUE(final_settings.ok()) << final_settings.error();
    EXPECT_EQ(*final_settings, settings_case(first + 502));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(path.parent_path()))
      if (e.path() != path) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{}) << "after kill " << i;
    if (HasFailure()) break;
  }
  std::printf("[crash] settings: %d of %d kills landed mid-run and were survived\n", survived, KILLS);
  EXPECT_EQ(survived, KILLS);
}

}  // namespace
