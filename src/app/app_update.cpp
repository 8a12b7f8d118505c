/*
 * Connects the self-update loop to the running launcher. start_update_loop() locates the program
 * file, puts it with the settings into one SelfUpdate that the release source and the host share,
 * and hands both to a background task. From that task the loop calls back through AppUpdateHost to
 * learn whether the launcher is in use, to show its progress on the page and to restart.
 */
#include "app/app_update.hpp"

#include <cstdio>
#include <thread>

#include "dispatch/tasks.hpp"
#include "platform/self_replace.hpp"
#include "platform/shell.hpp"
#include "store/checkout.hpp"

namespace nuvrek {

bool launcher_busy(Guarded<RunningGames>& running, Guarded<InstallingGames>& installing,
                   const std::function<std::vector<std::string>()>& window_labels) {
  bool busy = !running.lock()->empty();
  if (!busy) busy = !installing.lock()->empty();
  for (const auto& label : window_labels()) {
    busy = busy || label.starts_with(CHECKOUT_LABEL_PREFIX);
  }
  return busy;
}

bool AppUpdateHost::busy() {
  // Windows are the UI thread's: ask there. A shell that has closed counts as busy, so that
  // nothing is replaced while the launcher goes down.
  std::vector<std::string> labels;
  // The closure writes to a local by reference, which works only because this call waits for it.
  if (!app_->run_on_ui_and_wait([&] { labels = app_->window_labels(); })) return true;
  return launcher_busy(core_->running, core_->installing, [&] { return labels; });
}

void AppUpdateHost::announce(UpdatePhase phase) { announce_update(*state_, *app_, std::move(phase)); }

void AppUpdateHost::clear() { clear_update(*state_, *app_); }

void AppUpdateHost::sleep(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

void AppUpdateHost::restart() {
  // An exec drops whatever is still in the stdio buffers, so both streams are flushed first.
  std::fflush(stdout);
  std::fflush(stderr);
  if (before_restart_) before_restart_();
  // This returns only on failure, so the lines below are the failure path alone.
  const std::string failure = update_->self_replace->restart_program(update_->program);
  std::fprintf(stderr, "[update] %s\n", failure.c_str());
  // The new program is in place and starts with the next launch; the page must not stay covered.
  clear_update(*state_, *app_);
}

void start_update_loop(std::shared_ptr<AppHandle> app, std::shared_ptr<Core> core, std::shared_ptr<UpdateState> state,
                       UpdaterSettings settings, std::shared_ptr<SelfReplace> self_replace,
                       std::function<void()> before_restart) {
  auto program = self_replace->own_program();
  if (!program) {
    std::fprintf(stderr, "[update] %s\n", program.error().c_str());
    return;
  }
  // All fields are set before the source and host receive the object; the host sees it as const.
  auto update = std::make_shared<SelfUpdate>();
  update->settings = std::move(settings);
  update->program = std::move(program.value());
  update->self_replace = std::move(self_replace);
  auto source = std::make_unique<AppReleaseSource>(update);
  auto host = std::make_unique<AppUpdateHost>(std::move(app), std::move(core), std::move(state), update,
                                              std::move(before_restart));
  // The closure owns both objects and moves them on, which needs mutable and means it can run only
  // once.
  task_runner().spawn([source = std::move(source), host = std::move(host)]() mutable {
    update_loop(std::move(source), std::move(host));
  });
}

}  // namespace nuvrek
