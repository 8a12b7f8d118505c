#pragma once
// The launcher's self-update status as the page sees it: the last announced phase, kept for the
// page to ask for (launcher_update) and pushed to it as the "launcher-update" event.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nuvrek {

class AppHandle;  // platform/shell.hpp

inline constexpr std::string_view LAUNCHER_UPDATE_EVENT = "launcher-update";

struct UpdatePhase {
  enum class Phase { Downloading, Waiting, Installing };
  Phase phase = Phase::Downloading;
  std::string version;  // the release's version text

  bool operator==(const UpdatePhase&) const = default;
};

// {"phase": "downloading" | "waiting" | "installing", "version": ...}, in this key order.
nlohmann::ordered_json to_json(const UpdatePhase& phase);

std::string_view phase_name(UpdatePhase::Phase phase);

// The announced phase, empty until the first announcement and again after a pass that failed. The
// lock is held only while copying, so the UI thread may read it.
struct UpdateState {
 public:
  std::optional<UpdatePhase> get() const;
  void set(UpdatePhase phase);
  void clear();

 private:
  mutable std::mutex mutex_;
  std::optional<UpdatePhase> phase_;
};

// Stores the phase in the state first, then emits it to the page as "launcher-update", so a page
// that asks after seeing the event never reads an older phase.
void announce_update(UpdateState& state, AppHandle& app, UpdatePhase phase);

// Empties the state, then emits "launcher-update" with null: after a failed download or install
// the page's note or cover must not stay up until a later release comes.
void clear_update(UpdateState& state, AppHandle& app);

// launcher_update's body: the phase now held, or null.
nlohmann::ordered_json launcher_update(const UpdateState& state);

}  // namespace nuvrek
