/*
 * Holds the update phase the page sees and turns it into JSON. announce_update and clear_update
 * change the UpdateState under its mutex and then emit the matching event, while launcher_update
 * answers from a copy taken under the same lock.
 */
#include "updates/state.hpp"

#include "platform/shell.hpp"

namespace nuvrek {

std::string_view phase_name(UpdatePhase::Phase phase) {
  switch (phase) {
    case UpdatePhase::Phase::Downloading: return "downloading";
    case UpdatePhase::Phase::Waiting: return "waiting";
    case UpdatePhase::Phase::Installing: return "installing";
  }
  // Reached only by a value outside the enum, such as one made by a cast; the three enumerators
  // return above.
  return "downloading";
}

nlohmann::ordered_json to_json(const UpdatePhase& phase) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["phase"] = std::string(phase_name(phase.phase));
  j["version"] = phase.version;
  return j;
}

std::optional<UpdatePhase> UpdateState::get() const {
  std::lock_guard lock(mutex_);
  return phase_;
}

void UpdateState::set(UpdatePhase phase) {
  std::lock_guard lock(mutex_);
  phase_ = std::move(phase);
}

void UpdateState::clear() {
  std::lock_guard lock(mutex_);
  phase_.reset();
}

void announce_update(UpdateState& state, AppHandle& app, UpdatePhase phase) {
  // Built before the move below, which leaves phase.version unspecified.
  nlohmann::ordered_json payload = to_json(phase);
  state.set(std::move(phase));
  app.emit(LAUNCHER_UPDATE_EVENT, std::move(payload));
}

void clear_update(UpdateState& state, AppHandle& app) {
  state.clear();
  app.emit(LAUNCHER_UPDATE_EVENT, nlohmann::ordered_json(nullptr));
}

nlohmann::ordered_json launcher_update(const UpdateState& state) {
  auto phase = state.get();
  return phase ? to_json(*phase) : nlohmann::ordered_json(nullptr);
}

}  // namespace nuvrek
