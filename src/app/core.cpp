/*
 * Builds the shared Core: reads the settings, then makes the identity client, the session store
 * and the pay client from them. The shorter create() overloads fill in the process environment and
 * the platform and end in the last one, where the work is done.
 */
#include "app/core.hpp"

#include "identity/idp.hpp"
#include "identity/session.hpp"
#include "net/url.hpp"
#include "platform/platform.hpp"

namespace nuvrek {

// Filled by position in create(), so the order of these fields must match the list there.
struct Core::Parts {
  std::filesystem::path settings_path;
  PayClient pay;
  std::shared_ptr<SessionStore> session;
  std::shared_ptr<IdpClient> idp;
  std::shared_ptr<ProcessStarter> processes;
  std::shared_ptr<const UserFolders> folders;
  std::optional<std::string> manifest_key;
  LauncherConfig settings;
};

// `running` and `installing` are not initialised from parts; they start empty.
Core::Core(Token, Parts parts)
    : settings_path(std::move(parts.settings_path)),
      pay(std::move(parts.pay)),
      session(std::move(parts.session)),
      idp(std::move(parts.idp)),
      processes(std::move(parts.processes)),
      folders(std::move(parts.folders)),
      manifest_key(std::move(parts.manifest_key)),
      settings(std::move(parts.settings)) {}

std::string credential_service_name(std::string_view issuer) {
  // A failed parse is no error here: it yields an empty host.
  auto url = Url::parse(issuer);
  return secret_service_name(url.ok() ? url->host() : std::string());
}

Result<std::shared_ptr<Core>> Core::create(std::filesystem::path settings_path) {
  return create(std::move(settings_path), process_env());
}

Result<std::shared_ptr<Core>> Core::create(std::filesystem::path settings_path, const EnvLookup& env,
                                           std::optional<std::string> manifest_key) {
  // The temporary Platform lives until this call returns; Core keeps its own shared pointers to
  // the services.
  return create(std::move(settings_path), env, std::move(manifest_key), make_platform());
}

Result<std::shared_ptr<Core>> Core::create(std::filesystem::path settings_path, const EnvLookup& env,
                                           std::optional<std::string> manifest_key, const Platform& platform) {
  NUVREK_TRY(config, read_settings(Environment::Live, settings_path, env));

  auto idp = std::make_shared<IdpClient>(config.issuer, config.client_id);
  std::shared_ptr<SecretStore> secrets = platform.secret_store(credential_service_name(config.issuer));
  Clock clock = unix_now;
  auto session = std::make_shared<SessionStore>(idp, std::move(secrets), std::move(clock));
  PayClient pay(config.pay_url);

  // The session store already holds its own reference to idp, so moving idp here leaves both
  // sharing one client. config goes last because the lines above still read its issuer, client_id
  // and pay_url.
  return std::make_shared<Core>(
      Token{}, Parts{std::move(settings_path), std::move(pay), std::move(session), std::move(idp), platform.processes,
                     platform.folders, std::move(manifest_key), std::move(config)});
}

}  // namespace nuvrek
