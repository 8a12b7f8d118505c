#pragma once
// The self-update loop over the running launcher: the launcher's busy state, the page's update
// status and the restart (AppUpdateHost), and the loop's start.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core.hpp"
#include "updates/loop.hpp"
#include "updates/self_update.hpp"
#include "updates/state.hpp"

namespace nuvrek {

class AppHandle;
class SelfReplace;

// Busy: a game runs, else an install is in progress; or a checkout window is open (any label
// that begins with "checkout-", the prefix alone included). The two locks are taken one after
// the other, never together, and none is held while the windows are listed.
bool launcher_busy(Guarded<RunningGames>& running, Guarded<InstallingGames>& installing,
                   const std::function<std::vector<std::string>()>& window_labels);

class AppUpdateHost final : public UpdateHost {
 public:
  // before_restart runs just before the new program starts (the shell gives up its bus name).
  AppUpdateHost(std::shared_ptr<AppHandle> app, std::shared_ptr<Core> core, std::shared_ptr<UpdateState> state,
                std::shared_ptr<const SelfUpdate> update, std::function<void()> before_restart)
      : app_(std::move(app)),
        core_(std::move(core)),
        state_(std::move(state)),
        update_(std::move(update)),
        before_restart_(std::move(before_restart)) {}
  bool busy() override;
  void announce(UpdatePhase phase) override;
  void clear() override;
  void sleep(std::chrono::nanoseconds duration) override;
  // Execs the new program; on failure says why on stderr, clears the status and comes back (the
  // loop then ends; the new program starts with the next launch).
  void restart() override;

 private:
  std::shared_ptr<AppHandle> app_;
  std::shared_ptr<Core> core_;
  std::shared_ptr<UpdateState> state_;
  std::shared_ptr<const SelfUpdate> update_;
  std::function<void()> before_restart_;
};

// Starts the update loop as a task of its own for the life of the process (set-up does this once,
// after Core exists). Without a program file to replace it says so on stderr and starts nothing.
void start_update_loop(std::shared_ptr<AppHandle> app, std::shared_ptr<Core> core, std::shared_ptr<UpdateState> state,
                       UpdaterSettings settings, std::shared_ptr<SelfReplace> self_replace,
                       std::function<void()> before_restart);

}  // namespace nuvrek
