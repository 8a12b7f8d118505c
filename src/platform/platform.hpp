#pragma once
// The platform's services behind this folder's interfaces, made by the platform layer the program
// is built with (the Linux layer: platform/linux/platform.cpp; a Windows layer would define
// make_platform() beside it). The application asks for them here, once, and hands each subsystem
// the one it uses.
#include <functional>
#include <memory>
#include <string>

#include "platform/desktop.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/secret_store.hpp"
#include "platform/self_replace.hpp"

namespace nuvrek {

struct Platform {
  std::shared_ptr<Desktop> desktop;
  std::shared_ptr<const UserFolders> folders;
  std::shared_ptr<ProcessStarter> processes;
  std::shared_ptr<SelfReplace> self_replace;
  // The credential store's entries under a service name (secret_service_name()).
  std::function<std::shared_ptr<SecretStore>(std::string service)> secret_store;
};

// Cheap, and the same services every time: nothing of the desktop is touched until asked.
Platform make_platform();

}  // namespace nuvrek
