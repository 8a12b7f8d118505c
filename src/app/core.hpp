#pragma once
// Core: the state that the page's commands share, built once at set-up and kept until the
// process ends.
//
// Locks. `settings` and `installing` are short locks: copy or change, never wait while holding
// them. `running` may be held across waits (a launch holds it through a token refresh and the
// start of the game), so it is locked only on task threads, never on the UI thread. Where two are
// held at once, `running` is taken first; nobody waits for `running` while holding another lock
// (the session store's included).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/guarded.hpp"
#include "common/process_env.hpp"
#include "common/result.hpp"
#include "config/settings.hpp"
#include "install/game_install.hpp"
#include "launch/bridge_handle.hpp"
#include "store/pay.hpp"

namespace nuvrek {

class IdpClient;
class ProcessStarter;
class SessionStore;
class UserFolders;
struct Platform;

struct Core {
  // Loads the settings (Live environment, from settings_path, with the NUVREK_ overrides of env)
  // and builds the clients, the session store and the empty tables. The settings load's error
  // text is returned unchanged and nothing else is built. manifest_key is kept as it is given. The
  // platform's services (credential store, processes, folders) are make_platform()'s unless given.
  static Result<std::shared_ptr<Core>> create(std::filesystem::path settings_path);
  static Result<std::shared_ptr<Core>> create(std::filesystem::path settings_path, const EnvLookup& env,
                                              std::optional<std::string> manifest_key = std::nullopt);
  static Result<std::shared_ptr<Core>> create(std::filesystem::path settings_path, const EnvLookup& env,
                                              std::optional<std::string> manifest_key, const Platform& platform);

  // The fields below that are not Guarded never change after construction; any thread.
  const std::filesystem::path settings_path;
  const PayClient pay;
  const std::shared_ptr<SessionStore> session;
  const std::shared_ptr<IdpClient> idp;              // also the session store's token refresher
  const std::shared_ptr<ProcessStarter> processes;   // starts the games
  const std::shared_ptr<const UserFolders> folders;  // hold the default install folder
  // The key that verifies game manifests (base64 text of a minisign public-key file): the
  // updater's trusted key, read from the application context at set-up; nothing without one.
  const std::optional<std::string> manifest_key;
  Guarded<LauncherConfig> settings;
  Guarded<RunningGames> running;  // the outer lock; task threads only
  Guarded<InstallingGames> installing;

 private:
  struct Parts;
  struct Token {};

 public:
  // Use create().
  Core(Token, Parts parts);
};

// The credential-store service name for an issuer: "NUVREK Games launcher ({host})" with the host
// of the issuer URL as URL parsing normalises it (lower case, punycode, no port), or nothing
// between the parentheses when the issuer is not an absolute URL with a host.
std::string credential_service_name(std::string_view issuer);

}  // namespace nuvrek
