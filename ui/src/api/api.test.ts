import { describe, expect, it, vi } from "vitest";
import { shopProduct } from "../test/shopProduct";
import { storeEntry } from "../test/storeEntry";
import { buildLauncherApi, createLauncherApi, UnreadableReply, type LauncherApi, type Listen } from "./api";

const PILOT = { subject: "u-1", display_name: "Mira Okonkwo", email: "mira@example.com" };
const GAME = {
  id: "quenthara",
  name: "Quenthara",
  installed: true,
  unfinished: false,
  install_dir: "/games/q",
  running: false,
  installed_version: "1.4.0",
  installed_build: 140,
  channel: "live",
};
const PRODUCT = shopProduct();
const ENTRY = storeEntry({ marks_price: 10 });
const STORE = {
  pilot: { name: "Kestrel One" },
  marks_balance: 1200,
  shelves: [{ key: "daily", label: "Daily", ends_at: 1780272000 }],
  categories: [{ key: "supplies", label: "Supplies" }],
  entries: [ENTRY],
};
const SHOP = { game: "quenthara", ownership_known: true, products: [PRODUCT], store: STORE };

// A reply of the launcher's own shape for every command.
const REPLIES: Record<string, unknown> = {
  restore_session: PILOT,
  sign_in: PILOT,
  issuer: "https://id.nuvrek.com/realms/nuvrek",
  library: [GAME],
  set_install_dir: true,
  shop: SHOP,
  start_checkout: "cs_1",
  checkout_status: { id: "cs_1", status: "open" },
  purchases: { purchases: [] },
  subscriptions: { subscriptions: [] },
  launcher_update: { phase: "waiting", version: "0.1.9" },
  game_available: { version: "1.5.0", build: 150 },
};

function shell(replies: Record<string, unknown> = {}) {
  const all: Record<string, unknown> = { ...REPLIES, ...replies };
  const invoke = vi.fn(async (cmd: string, _args?: Record<string, unknown>) => all[cmd] ?? null);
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
    const later =
      <T>(name: string, value: T) =>
      () => {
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
    expect(Object.keys(api)).toHaveLength(22);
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
    ["issuer", (a) => a.issuer(), "issuer", {}],
    ["library", (a) => a.library(), "library", {}],
    [
      "setInstallDir",
      (a) => a.setInstallDir("quenthara", "/games/q"),
      "set_install_dir",
      { game: "quenthara", dir: "/games/q" },
    ],
    ["launch", (a) => a.launch("quenthara"), "launch", { game: "quenthara" }],
    ["shop", (a) => a.shop("quenthara"), "shop", { game: "quenthara" }],
    [
      "startCheckout",
      (a) => a.startCheckout("quenthara", "quenthara.honors"),
      "start_checkout",
      { game: "quenthara", productId: "quenthara.honors" },
    ],
    ["checkoutStatus", (a) => a.checkoutStatus("cs_1"), "checkout_status", { id: "cs_1" }],
    ["manageBilling", (a) => a.manageBilling(), "manage_billing", {}],
    [
      "manageStoreSubscription",
      (a) => a.manageStoreSubscription("steam"),
      "manage_store_subscription",
      { rail: "steam" },
    ],
    ["launcherUpdate", (a) => a.launcherUpdate(), "launcher_update", {}],
    ["installGame", (a) => a.installGame("quenthara"), "install_game", { game: "quenthara" }],
    ["gameAvailable", (a) => a.gameAvailable("quenthara"), "game_available", { game: "quenthara" }],
  ])("%s sends %s with exactly its keys", async (_op, run, cmd, args) => {
    const s = shell();
    await run(s.api);
    expect(s.invoke).toHaveBeenCalledTimes(1);
    expect(s.invoke.mock.calls[0]).toEqual([cmd, args]);
  });

  it("passes a command's failure through unchanged", async () => {
    const failing = shell();
    failing.invoke.mockRejectedValueOnce("You're signed out. Sign in to continue.");
    await expect(failing.api.library()).rejects.toBe("You're signed out. Sign in to continue.");
  });

  it.each([
    [{ purchases: [] }, "purchases", []],
    [
      {
        purchases: [
          { id: "p1", product_id: "quenthara.marks_500", created_at: 1780272000, status: "paid", amount: 499 },
        ],
      },
      "purchases",
      [{ id: "p1", product_id: "quenthara.marks_500", created_at: 1780272000, status: "paid" }],
    ],
    [
      {
        subscriptions: [
          { id: "s1", product_id: "quenthara.honors", current_period_end: 1780272000, cancel_at_period_end: true },
        ],
      },
      "subscriptions",
      [{ id: "s1", product_id: "quenthara.honors", current_period_end: 1780272000, cancel_at_period_end: true }],
    ],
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
    const payload = {
      "game-status": { game: "quenthara", running: true, exit_code: null },
      "game-install": { game: "quenthara", done_bytes: 1, total_bytes: 2 },
      "launcher-update": { phase: "installing", version: "0.1.9" },
    }[event];
    s.fire(event, payload);
    end();
    s.fire(event, payload);
    expect(got).toEqual([payload]);
  });

  it("onCheckout follows both events in order and one function ends both", async () => {
    const s = shell();
    const got: unknown[] = [];
    const end = await s.api.onCheckout((e) => got.push(e));
    expect(s.handlers.map((h) => h.event)).toEqual(["checkout-opened", "checkout-finished"]);
    s.fire("checkout-opened", { checkout_session_id: "a", outcome: "opened" });
    s.fire("checkout-finished", { checkout_session_id: "a", outcome: "complete" });
    s.fire("checkout-finished", { checkout_session_id: "b", outcome: "closed" });
    end();
    expect(s.handlers.every((h) => h.ended)).toBe(true);
    s.fire("checkout-finished", { checkout_session_id: "a", outcome: "cancelled" });
    expect(got).toEqual([
      { checkout_session_id: "a", outcome: "opened" },
      { checkout_session_id: "a", outcome: "complete" },
      { checkout_session_id: "b", outcome: "closed" },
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
    const api = buildLauncherApi(
      async () => null,
      listen,
      async () => null,
    );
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

describe("replies", () => {
  it("reads each command's reply into the page's records", async () => {
    const s = shell();
    expect(await s.api.restoreSession()).toEqual(PILOT);
    expect(await s.api.signIn()).toEqual(PILOT);
    expect(await s.api.issuer()).toBe("https://id.nuvrek.com/realms/nuvrek");
    expect(await s.api.library()).toEqual([GAME]);
    expect(await s.api.setInstallDir("quenthara", "/games/q")).toBe(true);
    expect(await s.api.shop("quenthara")).toEqual(SHOP);
    expect(await s.api.startCheckout("quenthara", "quenthara.marks_500")).toBe("cs_1");
    // Of a checkout the page keeps its status alone.
    expect(await s.api.checkoutStatus("cs_1")).toEqual({ status: "open" });
    expect(await s.api.launcherUpdate()).toEqual({ phase: "waiting", version: "0.1.9" });
    expect(await s.api.gameAvailable("quenthara")).toEqual({ version: "1.5.0", build: 150 });
  });

  it.each<[string, unknown, unknown]>([
    ["restore_session", null, null],
    ["launcher_update", null, null],
    ["game_available", null, null],
    ["game_available", { version: "1.5.0" }, { version: "1.5.0", build: null }],
    // Values the launcher writes as null may also be left out; a missing flag of a product is false.
    [
      "library",
      [{ ...GAME, install_dir: undefined, installed_version: null }],
      [{ ...GAME, install_dir: null, installed_version: null }],
    ],
    [
      "shop",
      {
        ...SHOP,
        products: [{ ...PRODUCT, ownable: undefined, owned: { until: null, rail: "steam" } }],
        store: undefined,
      },
      {
        ...SHOP,
        products: [{ ...PRODUCT, ownable: false, owned: { until: null, rail: "steam", renews: false } }],
        store: null,
      },
    ],
  ])("%s: %j reads as %j", async (cmd, reply, expected) => {
    const s = shell({ [cmd]: reply });
    const op = {
      restore_session: "restoreSession",
      launcher_update: "launcherUpdate",
      game_available: "gameAvailable",
      library: "library",
      shop: "shop",
    }[cmd] as "restoreSession" | "launcherUpdate" | "gameAvailable" | "library" | "shop";
    expect(await (s.api[op] as (game?: string) => Promise<unknown>)("quenthara")).toEqual(expected);
  });

  it.each<[string, (api: LauncherApi) => Promise<unknown>, unknown]>([
    ["restore_session", (a) => a.restoreSession(), { subject: "u-1", display_name: null, email: null }],
    ["sign_in", (a) => a.signIn(), null],
    ["issuer", (a) => a.issuer(), { issuer: "https://id.nuvrek.com/realms/nuvrek" }],
    ["library", (a) => a.library(), { entries: [] }],
    ["library", (a) => a.library(), [{ ...GAME, installed: "yes" }]],
    ["set_install_dir", (a) => a.setInstallDir("quenthara", "/games/q"), "true"],
    ["shop", (a) => a.shop("quenthara"), null],
    ["shop", (a) => a.shop("quenthara"), { ...SHOP, products: [{ ...PRODUCT, unit_amount: "4.99" }] }],
    ["shop", (a) => a.shop("quenthara"), { ...SHOP, store: { ...STORE, entries: [{ ...ENTRY, available: 1 }] } }],
    ["start_checkout", (a) => a.startCheckout("quenthara", "quenthara.marks_500"), { id: "cs_1" }],
    ["checkout_status", (a) => a.checkoutStatus("cs_1"), null],
    ["checkout_status", (a) => a.checkoutStatus("cs_1"), { status: 3 }],
    ["purchases", (a) => a.purchases(), null],
    ["purchases", (a) => a.purchases(), { purchases: "none" }],
    ["purchases", (a) => a.purchases(), { purchases: [null] }],
    ["subscriptions", (a) => a.subscriptions(), null],
    ["subscriptions", (a) => a.subscriptions(), []],
    ["launcher_update", (a) => a.launcherUpdate(), { phase: "resting", version: "0.1.9" }],
    ["game_available", (a) => a.gameAvailable("quenthara"), { version: 150 }],
  ])("%s: an unreadable reply %j rejects with one error", async (cmd, run, reply) => {
    const rejected = run(shell({ [cmd]: reply }).api);
    await expect(rejected).rejects.toBeInstanceOf(UnreadableReply);
    // The pay service's own records fail as the launcher fails a pay-service reply it cannot read.
    const message = ["checkout_status", "purchases", "subscriptions"].includes(cmd)
      ? "The store is unavailable right now. Try again in a moment."
      : "Something went wrong.";
    await expect(rejected).rejects.toMatchObject({ command: cmd, message });
  });

  it("reads each field of a pay-service record that is missing or of another type as empty", async () => {
    const s = shell({
      purchases: { purchases: [{}, { id: 7, product_id: 5, created_at: "today", status: null }] },
      subscriptions: { subscriptions: [{ id: null, current_period_end: "soon", cancel_at_period_end: "yes" }] },
    });
    const empty = { id: "", product_id: null, created_at: null, status: "" };
    expect(await s.api.purchases()).toEqual([empty, { ...empty, id: "7" }]);
    expect(await s.api.subscriptions()).toEqual([
      { id: "", product_id: null, current_period_end: null, cancel_at_period_end: false },
    ]);
  });

  it("resolves the commands whose reply the page does not read to null", async () => {
    const s = shell({
      sign_out: { ok: true },
      launch: 1,
      manage_billing: "",
      manage_store_subscription: [],
      install_game: {},
    });
    const api = s.api;
    await expect(
      Promise.all([
        api.signOut(),
        api.launch("quenthara"),
        api.manageBilling(),
        api.manageStoreSubscription("steam"),
        api.installGame("quenthara"),
      ]),
    ).resolves.toEqual([null, null, null, null, null]);
  });

  it.each<[keyof LauncherApi, string, unknown, unknown]>([
    [
      "onGameStatus",
      "game-status",
      { game: "quenthara", running: true, exit_code: null },
      { game: "quenthara", running: "no" },
    ],
    [
      "onInstall",
      "game-install",
      { game: "quenthara", done_bytes: 5, total_bytes: 10 },
      { game: "quenthara", done_bytes: "5" },
    ],
    ["onLauncherUpdate", "launcher-update", null, { phase: "downloading" }],
    [
      "onCheckout",
      "checkout-finished",
      { checkout_session_id: "a", outcome: "complete" },
      { checkout_session_id: "a", outcome: "paid" },
    ],
  ])("%s passes a readable %s payload on and drops one of another shape", async (op, event, good, bad) => {
    const s = shell();
    const got: unknown[] = [];
    await (s.api[op] as (cb: (payload: unknown) => void) => Promise<() => void>)((p) => got.push(p));
    s.fire(event, bad);
    s.fire(event, good);
    expect(got).toEqual([good]);
  });
});
