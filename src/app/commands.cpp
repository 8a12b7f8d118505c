/*
 * Joins the page's commands into one table and runs a call by its name. Each entry here gives a
 * name, the argument keys, the thread to run on and a body without captures, which reaches shared
 * state through its CommandContext. A body that takes arguments reads them first and returns early
 * when one fails, then hands the work to its subsystem. The helpers at the top pack what installs
 * and launches need from Core.
 */
#include "app/commands.hpp"

#include <memory>
#include <string>

#include "app/bridge_host.hpp"
#include "app/core.hpp"
#include "dispatch/tasks.hpp"
#include "identity/auth_flow.hpp"
#include "identity/session.hpp"
#include "install/available.hpp"
#include "install/game_install.hpp"
#include "install/library.hpp"
#include "launch/launch.hpp"
#include "store/checkout.hpp"
#include "store/commands.hpp"
#include "updates/commands.hpp"

namespace nuvrek {

namespace {

// Each subsystem's commands: the page's keys and one line that hands the body what it uses of
// Core.

IsRunning is_running(Core& core) {
  // The guard is a temporary: the table is locked for one lookup and released on return, so
  // answers for several games are not one snapshot. The predicate refers to Core and must not
  // outlive it. Calling it while holding the settings lock would break the lock order.
  return [&core](const std::string& game) { return core.running.lock()->contains(game); };
}

InstallTarget install_target(Core& core) {
  return {core.settings, core.settings_path, core.installing, is_running(core), core.manifest_key, *core.folders};
}

// The first member is an aliasing shared_ptr: it points at `running` but shares ownership of the
// whole Core. The bridge host turns the same pointer into a weak one, so the table does not end up
// owning the Core that contains it.
LaunchTarget launch_target(const CommandContext& c) {
  // The exit watch keeps the table, and with it Core, for as long as the game runs.
  return {std::shared_ptr<Guarded<RunningGames>>(c.core, &c.core->running),
          *c.core->session,
          c.core->settings,
          std::make_shared<AppBridgeHost>(c.app, c.core),
          *c.core->processes,
          unfinished_install};
}

std::vector<Command> identity_commands() {
  return {
      {"restore_session",
       {},
       RunsOn::Task,
       [](const CommandContext& c, const PageArgs&) { return restore_session_command(*c.core->session); }},
      {"sign_in",
       {},
       RunsOn::Task,
       [](const CommandContext& c, const PageArgs&) { return sign_in_command(c.app, *c.core->idp, *c.core->session); }},
      {"sign_out",
       {},
       RunsOn::Task,
       [](const CommandContext& c, const PageArgs&) { return sign_out_command(*c.core->session, *c.core->idp); }},
      // The configured provider's address, from which the sign-in card names the site where the
      // player signs in.
      {"issuer",
       {},
       RunsOn::UiThread,
       [](const CommandContext& c, const PageArgs&) -> CommandReply {
         return nlohmann::ordered_json(c.core->idp->issuer());
       }},
  };
}

std::vector<Command> install_commands() {
  return {
      {"library",
       {},
       RunsOn::Task,
       [](const CommandContext& c, const PageArgs&) -> CommandReply {
         return library(c.core->settings, is_running(*c.core));
       }},
      {"set_install_dir",
       {"game", "dir"},
       RunsOn::Task,
       [](const CommandContext& c, const PageArgs& a) -> CommandReply {
         // Both arguments are read before `running` is locked, so a call that fails on one never
         // waits for a launch in progress.
         NUVREK_TRY(game, a.text("game"));
         NUVREK_TRY(dir, a.text("dir"));
         // Held across the change (the outer lock; the settings lock is taken inside), so that no
         // launch starts from the folder being replaced.
         auto running = c.core->running.lock();
         // The predicate reads through the guard already held; is_running() would lock the table a
         // second time on this thread.
         NUVREK_TRY(found, set_install_dir(c.core->settings, c.core->settings_path, game, dir,
                                           [&running](const std::string& id) { return running->contains(id); }));
         return nlohmann::ordered_json(found);
       }},
      {"install_game",
       {"game"},
       RunsOn::Task,
       [](const CommandContext& c, const PageArgs& a) -> CommandReply {
         NUVREK_TRY(game, a.text("game"));
         return install_game(*c.app, install_target(*c.core), game);
       }},
      {"game_available",
       {"game"},
       RunsOn::Task,
       [](const CommandContext& c, const PageArgs& a) -> CommandReply {
         NUVREK_TRY(game, a.text("game"));
         return game_available(c.core->settings, c.core->manifest_key, game);
       }},
  };
}

std::vector<Command> launch_commands() {
  return {
      {"launch",
       {"game"},
       RunsOn::Task,
       [](const CommandContext& c, const PageArgs& a) -> CommandReply {
         NUVREK_TRY(game, a.text("game"));
         // The target is built afresh for each launch, so each launch gets a bridge host of its
         // own.
         return launch_game(c.app, launch_target(c), game);
       }},
  };
}

std::vector<Command> store_commands() {
  return {
      {"shop",
       {"game"},
       RunsOn::Task,
       [](const CommandContext& c, const PageArgs& a) -> CommandReply {
         NUVREK_TRY(game, a.text("game"));
         return shop(*c.core->session, c.core->pay, game);
       }},
      {"start_checkout",
       {"game", "productId"},
       RunsOn::Task,
       [](const CommandContext& c, const PageArgs& a) -> CommandReply {
         NUVREK_TRY(game, a.text("game"));
         // The key is spelled as the page sends it and has to agree with the entry's key list.
         NUVREK_TRY(product_id, a.text("productId"));
         NUVREK_TRY(id, open_checkout(c.app, *c.core->session, c.core->pay, game, product_id));
         return nlohmann::ordered_json(id);
       }},
      {"checkout_status",
       {"id"},
       RunsOn::Task,
       [](const CommandContext& c, const PageArgs& a) -> CommandReply {
         NUVREK_TRY(id, a.text("id"));
         return pay_service_json(*c.core->session, c.core->pay, "/v1/checkout/" + id);
       }},
      {"purchases",
       {},
       RunsOn::Task,
       [](const CommandContext& c, const PageArgs&) {
         return pay_service_json(*c.core->session, c.core->pay, "/v1/purchases");
       }},
      {"subscriptions",
       {},
       RunsOn::Task,
       [](const CommandContext& c, const PageArgs&) {
         return pay_service_json(*c.core->session, c.core->pay, "/v1/subscriptions");
       }},
      {"manage_billing",
       {},
       RunsOn::Task,
       [](const CommandContext& c, const PageArgs&) { return manage_billing(*c.app, *c.core->session, c.core->pay); }},
      {"manage_store_subscription",
       {"rail"},
       RunsOn::UiThread,
       [](const CommandContext& c, const PageArgs& a) -> CommandReply {
         NUVREK_TRY(rail, a.text("rail"));
         // Needs only the app handle, while manage_billing also takes the session and the pay
         // client.
         return manage_store_subscription(*c.app, rail);
       }},
  };
}

}  // namespace

// The table is built on the first call, once even if threads race for it, and the reference stays
// valid until static destruction. A new subsystem's commands reach the page only when its list is
// joined here.
const CommandTable& launcher_commands() {
  // One line a subsystem.
  static const CommandTable table({
      identity_commands(),
      install_commands(),
      launch_commands(),
      store_commands(),
      updates_commands(),
  });
  return table;
}

bool dispatch_command(const CommandContext& context, std::string_view name, const CommandArgs& args,
                      Responder& responder) {
  // The runner is for entries marked RunsOn::Task, which may wait for locks or the network; the
  // calling UI thread must not.
  return launcher_commands().dispatch(context, name, args, responder, task_runner());
}

}  // namespace nuvrek
