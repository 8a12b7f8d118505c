#pragma once
// The self-update loop: find a newer launcher release, download it at once, wait until the
// launcher is not busy, install it and have the launcher restarted, announcing each phase.
//
// The loop knows nothing of the shell, the feed or the launcher's state: it works through the
// three interfaces below (updates/self_update.hpp implements the release source over the feed,
// app/app_update.hpp the host over the running launcher). It runs as one task for the life of
// the process; each operation blocks that task's thread only.
//
//   task_runner().spawn([source = std::move(source), host = std::move(host)]() mutable {
//     update_loop(std::move(source), std::move(host));
//   });
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "updates/state.hpp"

namespace nuvrek {

// One newer release found by ReleaseSource::check.
class PendingUpdate {
 public:
  virtual ~PendingUpdate() = default;
  // The release's version text.
  virtual std::string version() const = 0;
  // Downloads the release and keeps it for install().
  virtual Status<> download() = 0;
  // Installs what download() kept, which is used up either way.
  virtual Status<> install() = 0;
};

// Where releases come from.
class ReleaseSource {
 public:
  virtual ~ReleaseSource() = default;
  // A newer release, nullptr when there is none, or the reason the feed could not be read.
  virtual Result<std::unique_ptr<PendingUpdate>> check() = 0;
};

// What the loop needs of the launcher.
class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  // True while the launcher must not be replaced (a game runs, an install or a checkout is open).
  virtual bool busy() = 0;
  // Makes the phase the announced one. Quick; never fails.
  virtual void announce(UpdatePhase phase) = 0;
  // Withdraws the announced phase once a pass has failed after announcing it.
  virtual void clear() = 0;
  virtual void sleep(std::chrono::nanoseconds duration) = 0;
  // Has the launcher restarted; the real host does not come back.
  virtual void restart() = 0;
};

// How often a waiting release asks again whether the launcher is still busy, and the pause after
// every pass that did not install.
inline constexpr std::chrono::seconds BUSY_POLL{30};
inline constexpr std::chrono::seconds UPDATE_PAUSE{21'600};

// Runs pass after pass; returns only when restart() came back after an install.
void update_loop(std::unique_ptr<ReleaseSource> source, std::unique_ptr<UpdateHost> host);

}  // namespace nuvrek
