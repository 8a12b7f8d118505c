/*
 * Runs update passes: check, download, wait while busy, install, restart. A failure is logged to
 * stderr and ends the pass; once a phase has been announced, it also clears the page's status.
 * update_loop sleeps between passes and ends when restart() has returned.
 */
#include "updates/loop.hpp"

#include <cstdio>
#include <string_view>

namespace nuvrek {

namespace {

void log_line(const std::string& line) {
  // One write, so lines of other threads never cut into it.
  std::fputs(line.c_str(), stderr);
}

enum class PassEnd { Pause, Restarted };

PassEnd one_pass(ReleaseSource& source, UpdateHost& host) {
  auto found = source.check();
  if (!found) {
    log_line("[update] couldn't read the release feed: " + found.error() + "\n");
    return PassEnd::Pause;
  }
  std::unique_ptr<PendingUpdate> update = std::move(found.value());
  if (!update) return PassEnd::Pause;

  const std::string version = update->version();
  host.announce({UpdatePhase::Phase::Downloading, version});
  if (auto downloaded = update->download(); !downloaded) {
    log_line("[update] downloading " + version + " failed: " + downloaded.error() + "\n");
    host.clear();
    return PassEnd::Pause;
  }

  // Keeps Waiting to one announcement however many polls follow; a launcher that is idle at the
  // first question goes straight to Installing.
  bool waiting_announced = false;
  while (host.busy()) {
    if (!waiting_announced) {
      host.announce({UpdatePhase::Phase::Waiting, version});
      waiting_announced = true;
    }
    host.sleep(BUSY_POLL);
  }

  host.announce({UpdatePhase::Phase::Installing, version});
  if (auto installed = update->install(); !installed) {
    log_line("[update] installing " + version + " failed: " + installed.error() + "\n");
    host.clear();
    return PassEnd::Pause;
  }
  // Destroyed by hand, since a process replaced in restart() runs no destructors.
  update.reset();
  host.restart();
  return PassEnd::Restarted;
}

}  // namespace

void update_loop(std::unique_ptr<ReleaseSource> source, std::unique_ptr<UpdateHost> host) {
  while (one_pass(*source, *host) == PassEnd::Pause) host->sleep(UPDATE_PAUSE);
}

}  // namespace nuvrek
