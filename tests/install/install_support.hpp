#pragma once
// What the install command tests share: a content host in-process with builds made by make_build,
// the launcher's state as an install sees it (settings whose content host is the test's, the
// installing set, the running games, the development key) and an application handle that keeps
// every event (and, for dispatched calls, the reply) in arrival order.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/encoding.hpp"
#include "config/hosts.hpp"
#include "config/settings.hpp"
#include "content_host.hpp"
#include "install/game_install.hpp"
#include "install/library.hpp"
#include "install/manifest.hpp"
#include "install/pipeline.hpp"
#include "install/state.hpp"
#include "support/env_table.hpp"
#include "support/fake_app.hpp"
#include "support/ok.hpp"
#include "support/signing_tool.hpp"
#include "support/temp_dir.hpp"
#include "support/user_folders.hpp"

namespace nuvrek::testing {

// One event or reply as it reached the page, with when.
struct Delivery {
  std::string what;  // the event's name, or "reply"
  nlohmann::ordered_json value;
  std::chrono::steady_clock::time_point at;
};

class RecordingApp final : public FakeApp {
 public:
  void emit(std::string_view event, nlohmann::ordered_json payload) override {
    record(std::string(event), std::move(payload));
  }

  void record(std::string what, nlohmann::ordered_json value) {
    std::lock_guard lock(mutex_);
    log_.push_back({std::move(what), std::move(value), std::chrono::steady_clock::now()});
  }
  std::vector<Delivery> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  // The `game-install` payloads as "done/total".
  std::vector<std::string> progress() const {
    std::vector<std::string> out;
    for (const auto& d : log())
      if (d.what == "game-install") out.push_back(d.value["done_bytes"].dump() + "/" + d.value["total_bytes"].dump());
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Delivery> log_;
};

// The manifest key of a launcher that trusts the development key.
inline std::string dev_manifest_key() { return base64_encode(read_bytes(dev_public_key())); }

class InstallFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(host_root_);
    host_ = std::make_unique<dev::ContentHost>(host_root_);
    reset_launcher(host_->base_url());
  }

  // The launcher as it starts: the settings as they load with this content host, nothing
  // installing or running.
  void reset_launcher(const std::string& games_cdn) {
    auto loaded = read_settings(Environment::Live, settings_path_, env_table({{"NUVREK_GAMES_CDN", games_cdn}}));
    ASSERT_OK(loaded);
    *settings_.lock() = std::move(loaded).value();
    installing_.lock()->clear();
    running_.clear();
  }

  IsRunning is_running() {
    return [this](const std::string& game) { return running_.contains(game); };
  }
  InstallTarget target() { return {settings_, settings_path_, installing_, is_running(), manifest_key_, folders_}; }
  nlohmann::ordered_json list() { return library(settings_, is_running()); }

  // Writes the files into a game folder and publishes them as a build with make_build.
  void publish(const std::map<std::string, std::string>& files, std::vector<std::string> options = {},
               const fs::path& key = dev_secret_key()) {
    const fs::path source = tmp_.path() / "source";
    fs::remove_all(source);
    fs::create_directories(source);
    for (const auto& [path, bytes] : files) write_bytes(source / path, bytes);
    std::vector<std::string> args = {NUVREK_BINARY_DIR "/dev/make_build/make_build",
                                     "--source",
                                     source.string(),
                                     "--out",
                                     host_root_.string(),
                                     "--key",
                                     key.string(),
                                     "--chunk-size",
                                     "65536"};
    if (options.empty()) options = {"--version", "1.2.0", "--build", "12"};
    args.insert(args.end(), options.begin(), options.end());
    ASSERT_EQ(run(args), 0) << "make_build failed";
  }

  // A sample build: the executable first (byte order), then a data file of `data_size` bytes.
  std::map<std::string, std::string> sample(std::size_t data_size = 3u << 20) {
    std::string data(data_size, '\0');
    for (std::size_t i = 0; i < data_size; ++i) data[i] = static_cast<char>((i * 131 + (i >> 9)) & 0xff);
    return {{std::string(hosts::QUENTHARA_EXE), std::string(5000, 'x')}, {"data/a.pak", std::move(data)}};
  }

  std::string manifest_url_path() const { return manifest_path("quenthara", "live", hosts::BUILD_PLATFORM); }
  std::vector<std::string> chunks_of(const std::string& file) {
    const auto manifest = nlohmann::json::parse(read_bytes(host_root_ / manifest_url_path()));
    for (const auto& f : manifest["files"])
      if (f["path"] == file) return f["chunks"].get<std::vector<std::string>>();
    return {};
  }
  int chunk_hits(const std::string& file) {
    int n = 0;
    for (const auto& id : chunks_of(file)) n += host_->hits("games/chunks/" + id);
    return n;
  }
  std::optional<fs::path> stored_folder() { return settings_.lock()->games["quenthara"].install_dir; }

  TempDir tmp_;
  fs::path host_root_ = tmp_.path() / "host";
  fs::path settings_path_ = tmp_.path() / "config" / "launcher.json";
  fs::path data_home_ = tmp_.path() / "data";
  fs::path default_folder_ = data_home_ / "NUVREK" / "Games" / "Quenthara";
  FixedFolders folders_ = [this] {
    FixedFolders folders;
    folders.data = data_home_;
    return folders;
  }();
  std::unique_ptr<dev::ContentHost> host_;
  Guarded<LauncherConfig> settings_;
  Guarded<InstallingGames> installing_;
  std::set<std::string> running_;
  std::optional<std::string> manifest_key_ = dev_manifest_key();
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
};

}  // namespace nuvrek::testing
