import { describe, expect, it, vi } from "vitest";
import { buildLauncherApi, createLauncherApi, type LauncherApi, type Listen } from "./api";

function shell(replies: Record<string, unknown> = {}) {
  const invoke = vi.fn(async (cmd: string, _args?: Record<string, unknown>) => replies[cmd] ?? null);
  const handlers: Array<{ event: string; handler: (e: { payload: unknown }) => void; ended: boolean }> = [];
  const failing = new Set<string>();
  const listen: Listen = vi.fn(async (event, handler) => {
    if (failing.has(event)) throw "listen failed";
    const h = { event, handler, ended: false };
    handlers.push(h);
    return () => {
      h.ended = true;
    };
  });
  const open = vi.fn(async () => replies["dialog"] as string | string[] | null);
  const api = buildLauncherApi(invoke, listen, open);
  const fire = (event: string, payload: unknown) =>
    handlers.filter((h) => h.event === event && !h.ended).forEach((h) => h.handler({ payload }));
  return { api, invoke, listen, open, handlers, failing, fire };
}

describe("createLauncherApi", () => {
  it("loads command calls, then events, then the dialog, one after the other", async () => {
    const order: string[] = [];
    const later = <T,>(name: string, value: T) => () => {
      order.push(`start ${name}`);
      return new Promise<T>((resolve) =>
        setTimeout(() => {
          order.push(`done ${name}`);
          resolve(value);
        }, 0),
      );
    };
    const api = await createLauncherApi({
      loadCore: later("core", { invoke: async () => null }),
      loadEvent: later("event", { listen: async () => () => {} }),
      loadDialog: later("dialog", { open: async () => null }),
    });
    expect(order).toEqual(["start core", "done core", "start event", "done event", "start dialog", "done dialog"]);
    expect(Object.keys(api)).toHaveLength(21);
  });

  it("rejects when a module cannot be loaded", async () => {
    await expect(
      createLauncherApi({
        loadCore: async () => ({ invoke: async () => null }),
        loadEvent: () => Promise.reject(new Error("no such file")),
        loadDialog: async () => ({ open: async () => null }),
      }),
    ).rejects.toThrow("no such file");
  });
});

describe("commands", () => {
  it.each<[string, (api: LauncherApi) => Promise<unknown>, string, Record<string, unknown>]>([
    ["restoreSession", (a) => a.restoreSession(), "restore_session", {}],
    ["signIn", (a) => a.signIn(), "sign_in", {}],
    ["signOut", (a) => a.signOut(), "sign_out", {}],
    ["library", (a) => a.library(), "library", {}],
    ["setInstallDir", (a) => a.setInstallDir("quenthara", "/games/q"), "set_install_dir", { game: "quenthara", dir: "/games/q" }],
    ["launch", (a) => a.launch("quenthara"), "launch", { game: "quenthara" }],
    ["shop", (a) => a.shop("quenthara"), "shop", { game: "quenthara" }],
    ["startCheckout", (a) => a.startCheckout("quenthara", "quenthara.honors"), "start_checkout", { game: "quenthara", productId: "quenthara.honors" }],
    ["checkoutStatus", (a) => a.checkoutStatus("cs_1"), "checkout_status", { id: "cs_1" }],
    ["manageBilling", (a) => a.manageBilling(), "manage_billing", {}],
    ["manageStoreSubscription", (a) => a.manageStoreSubscription("steam"), "manage_store_subscription", { rail: "steam" }],
    ["launcherUpdate", (a) => a.launcherUpdate(), "launcher_update", {}],
    ["installGame", (a) => a.installGame("quenthara"), "install_game", { game: "quenthara" }],
    ["gameAvailable", (a) => a.gameAvailable("quenthara"), "game_available", { game: "quenthara" }],
  ])("%s sends %s with exactly its keys", async (_op, run, cmd, args) => {
    const s = shell();
    await run(s.api);
    expect(s.invoke).toHaveBeenCalledTimes(1);
    expect(s.invoke.mock.calls[0]).toEqual([cmd, args]);
  });

  it("passes a command's reply and failure through unchanged", async () => {
    const reply = { game: "quenthara", ownership_known: true, products: [], store: null };
    expect(await shell({ shop: reply }).api.shop("quenthara")).toBe(reply);
    const failing = shell();
    failing.invoke.mockRejectedValueOnce("You're signed out. Sign in to continue.");
    await expect(failing.api.library()).rejects.toBe("You're signed out. Sign in to continue.");
  });

  it.each([
    [{ purchases: [] }, "purchases", []],
    [{ purchases: [{ id: "p1" }] }, "purchases", [{ id: "p1" }]],
    [{ subscriptions: [{ id: "s1" }] }, "subscriptions", [{ id: "s1" }]],
  ] as const)("%j: %s resolves to its member", async (reply, op, expected) => {
    const s = shell({ [op]: reply });
    expect(await s.api[op]()).toEqual(expected);
  });

  it.each<[unknown, string | null]>([
    ["/home/pilot/Games", "/home/pilot/Games"],
    [null, null],
    [["/a", "/b"], null],
    [undefined, null],
  ])("chooseDirectory with the dialog giving %j resolves to %j", async (picked, expected) => {
    const s = shell({ dialog: picked });
    expect(await s.api.chooseDirectory("Choose a folder")).toBe(expected);
    expect(s.open).toHaveBeenCalledWith({ directory: true, multiple: false, title: "Choose a folder" });
  });
});

describe("subscriptions", () => {
  it.each([
    ["onGameStatus", "game-status"],
    ["onInstall", "game-install"],
    ["onLauncherUpdate", "launcher-update"],
  ] as const)("%s hands the callback the payload of %s alone", async (op, event) => {
    const s = shell();
    const got: unknown[] = [];
    const subscribe = s.api[op] as (cb: (payload: unknown) => void) => Promise<() => void>;
    const end = await subscribe((p) => got.push(p));
    s.fire(event, { n: 1 });
    end();
    s.fire(event, { n: 2 });
    expect(got).toEqual([{ n: 1 }]);
  });

  it("onCheckout follows both events in order and one function ends both", async () => {
    const s = shell();
    const got: unknown[] = [];
    const end = await s.api.onCheckout((e) => got.push(e));
    expect(s.handlers.map((h) => h.event)).toEqual(["checkout-opened", "checkout-finished"]);
    s.fire("checkout-opened", { checkout_session_id: "a", outcome: "opened" });
    s.fire("checkout-finished", { checkout_session_id: "a", outcome: "complete" });
    end();
    expect(s.handlers.every((h) => h.ended)).toBe(true);
    s.fire("checkout-finished", { checkout_session_id: "a", outcome: "cancelled" });
    expect(got).toEqual([
      { checkout_session_id: "a", outcome: "opened" },
      { checkout_session_id: "a", outcome: "complete" },
    ]);
  });

  it("onCheckout registers the second event only after the first", async () => {
    let registerOpened!: () => void;
    const events: string[] = [];
    const listen: Listen = (event) => {
      events.push(event);
      if (event !== "checkout-opened") return Promise.resolve(() => {});
      return new Promise((resolve) => (registerOpened = () => resolve(() => {})));
    };
    const api = buildLauncherApi(async () => null, listen, async () => null);
    const done = api.onCheckout(() => {});
    await Promise.resolve();
    expect(events).toEqual(["checkout-opened"]);
    registerOpened();
    await done;
    expect(events).toEqual(["checkout-opened", "checkout-finished"]);
  });

  it("onCheckout that cannot register checkout-finished rejects and leaves nothing registered", async () => {
    const s = shell();
    s.failing.add("checkout-finished");
    await expect(s.api.onCheckout(() => {})).rejects.toBe("listen failed");
    expect(s.handlers.filter((h) => !h.ended)).toEqual([]);
  });
});
