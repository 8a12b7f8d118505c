#pragma once
// The self-update loop's release source over the real release feed and its signed releases
// (AppReleaseSource, DownloadedUpdate). The launcher's side of the loop (its busy state, the page's
// update status and the restart) is app/app_update.hpp.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "net/http.hpp"
#include "updates/loop.hpp"
#include "updates/release.hpp"

namespace nuvrek {

class SelfReplace;  // platform/self_replace.hpp

// What an update works with: the updater's settings, the program it replaces (found once at
// start: after the replacement the system names the running file as deleted) and the platform's
// way of replacing and restarting it.
struct SelfUpdate {
  UpdaterSettings settings;
  std::filesystem::path program;
  std::shared_ptr<SelfReplace> self_replace;
  std::shared_ptr<http::Client> client = std::make_shared<http::Client>();
};

// check() first removes the temporary files that an update killed while it wrote the new program
// left beside the program, then reads the feed.
class AppReleaseSource final : public ReleaseSource {
 public:
  explicit AppReleaseSource(std::shared_ptr<const SelfUpdate> update) : update_(std::move(update)) {}
  Result<std::unique_ptr<PendingUpdate>> check() override;

 private:
  std::shared_ptr<const SelfUpdate> update_;
};

// One newer release: download() keeps the verified bytes, install() checks them again and puts
// them in place of the program.
class DownloadedUpdate final : public PendingUpdate {
 public:
  DownloadedUpdate(std::shared_ptr<const SelfUpdate> update, ReleaseOffer offer)
      : update_(std::move(update)), offer_(std::move(offer)) {}
  std::string version() const override { return offer_.version; }
  Status<> download() override;
  Status<> install() override;  // "nothing downloaded" without a download before it

 private:
  std::shared_ptr<const SelfUpdate> update_;
  ReleaseOffer offer_;
  std::optional<std::string> downloaded_;
};

}  // namespace nuvrek
