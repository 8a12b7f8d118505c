#pragma once
// What the install command tests share: a content host in-process with builds made by make_build,
// a Core whose content host and data folder are the test's, and an application handle that keeps
// every event (and, for dispatched calls, the reply) in arrival order.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "app/core.hpp"
#include "common/encoding.hpp"
#include "config/hosts.hpp"
#include "content_host.hpp"
#include "install/manifest.hpp"
#include "install/pipeline.hpp"
#include "install/state.hpp"
#include "support/fake_app.hpp"
#include "support/ok.hpp"
#include "support/signing_tool.hpp"
#include "support/temp_dir.hpp"

namespace nuvrek::testing {

inline EnvLookup env_of(std::map<std::string, std::string> table) {
  return [table](const std::string& name) -> std::optional<std::string> {
    auto it = table.find(name);
    return it == table.end() ? std::nullopt : std::optional(it->second);
  };
}

// One event or reply as it reached the page, with when.
struct Delivery {
  std::string what;  // the event's name, or "reply"
  nlohmann::ordered_json value;
  std::chrono::steady_clock::time_point at;
};

class RecordingApp final : public FakeApp {
 public:
  explicit RecordingApp(nlohmann::json plugin_settings) {
    context_.config.plugin_settings = std::move(plugin_settings);
  }
  void emit(std::string_view event, nlohmann::ordered_json payload) override {
    record(std::string(event), std::move(payload));
  }
  const AppContext& context() const override { return context_; }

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
  AppContext context_;
  mutable std::mutex mutex_;
  std::vector<Delivery> log_;
};

// The plugin settings of a launcher that trusts the development key.
inline nlohmann::json trusting_dev_key() {
  return {{"updater", {{"pubkey", base64_encode(read_bytes(dev_public_key()))}}}};
}

class InstallFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(host_root_);
    host_ = std::make_unique<dev::ContentHost>(host_root_);
    make_core(host_->base_url());
  }

  void make_core(const std::string& games_cdn) {
    auto made = Core::create(settings_path_, env_of({{"NUVREK_GAMES_CDN", games_cdn}}));
    ASSERT_OK(made);
    core_ = made.value();
  }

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
  std::optional<fs::path> stored_folder() { return core_->settings.lock()->games["quenthara"].install_dir; }

  TempDir tmp_;
  fs::path host_root_ = tmp_.path() / "host";
  fs::path settings_path_ = tmp_.path() / "config" / "launcher.json";
  fs::path data_home_ = tmp_.path() / "data";
  fs::path default_folder_ = data_home_ / "NUVREK" / "Games" / "Quenthara";
  std::unique_ptr<dev::ContentHost> host_;
  std::shared_ptr<Core> core_;
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>(trusting_dev_key());
};

}  // namespace nuvrek::testing
