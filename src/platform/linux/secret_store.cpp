#include "platform/linux/secret_store.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include "common/utf8.hpp"

namespace nuvrek {

namespace {

// Every entry carries the service and the account; the schema name keeps ours apart from
// other programs' entries with the same attribute names.
const SecretSchema* schema() {
  static const SecretSchema s = {"com.nuvrek.launcher.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// The store's text for a failure: not reaching the Secret Service is told apart from a failure
// inside it. GIO's own errors come from the way there (no session bus, none to start without a
// display, a closed or refused connection), D-Bus errors from a bus without the service, and a
// locked collection keeps its secrets out of reach; anything else the service itself refused.
std::string store_error(GError* error) {
  std::string message = error && error->message ? error->message : "unknown error";
  const bool no_access = error && (error->domain == G_IO_ERROR || error->domain == G_DBUS_ERROR ||
                                   (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED));
  if (error) g_error_free(error);
  return (no_access ? "Couldn't access platform secure storage: " : "Platform secure storage failure: ") + message;
}

}  // namespace

OsSecretStore::OsSecretStore(std::string service_name) : service_(std::move(service_name)) {}

Result<std::optional<std::string>> OsSecretStore::get(std::string_view account) {
  const std::string acc(account);
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", service_.c_str(),
                                                          "account", acc.c_str(), nullptr);
  if (error) return fail(store_error(error));
  if (!value) return std::optional<std::string>();
  gsize size = 0;
  const gchar* data = secret_value_get(value, &size);
  std::string secret(data, size);
  secret_value_unref(value);
  return std::optional<std::string>(std::move(secret));
}

Status<> OsSecretStore::set(std::string_view account, std::string_view secret) {
  if (utf8::utf16_length(secret) > SECRET_MAX_UTF16_UNITS)
    return fail("Attribute 'password encoded as UTF-16' is longer than platform limit of " +
                std::to_string(SECRET_MAX_UTF16_UNITS * 2) + " chars");
  const std::string acc(account);
  const std::string label = acc + "." + service_;
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* error = nullptr;
  const gboolean ok =
      secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error,
                                        "service", service_.c_str(), "account", acc.c_str(), nullptr);
  secret_value_unref(value);
  if (!ok || error) return fail(store_error(error));
  return Ok{};
}

Status<> OsSecretStore::remove(std::string_view account) {
  const std::string acc(account);
  GError* error = nullptr;
  // FALSE without an error: there was nothing to delete, which is success.
  secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "account", acc.c_str(), nullptr);
  if (error) return fail(store_error(error));
  return Ok{};
}

}  // namespace nuvrek
