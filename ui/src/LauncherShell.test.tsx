import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { Identity, Shop } from "./api";
import { comingSoonGames } from "./comingSoon";
import { entry, mountShell, pilot } from "./test/render";
import type { AccountViewProps, PlayViewProps, ShopViewProps } from "./views";

// Probes in the views' places show what the shell hands them.
vi.mock("./views", () => ({
  shellViews: {
    PlayView: ({ game, refresh }: PlayViewProps) => (
      <>
        <p data-testid="view">play {game.id}</p>
        <button type="button" onClick={() => refresh().catch(() => {})}>
          reload
        </button>
      </>
    ),
    ShopView: ({ shop, failed }: ShopViewProps) => (
      <p data-testid="view">shop {failed ? "failed" : (shop?.products.length ?? "none")}</p>
    ),
    AccountView: ({ catalog, gameName }: AccountViewProps) => (
      <p data-testid="view">account {gameName} {catalog.length}</p>
    ),
  },
}));
const shownView = () => screen.queryByTestId("view")?.textContent ?? null;

const shopReply = (game = "quenthara", n = 0): Shop => ({
  game,
  ownership_known: true,
  products: Array.from({ length: n }, (_, i) => ({
    product_id: `${game}.p${i}`, name: `P${i}`, description: null, kind: "one_time",
    unit_amount: 100, interval: null, badge: null, ownable: true, owned: null,
  })),
  store: null,
});

const railButtons = (view: { container: HTMLElement }) =>
  Array.from(view.container.querySelectorAll<HTMLButtonElement>(".rail nav button"));
const dot = (view: { container: HTMLElement }) => view.container.querySelector(".rail-game .dot");
const tablist = () => screen.getByRole("tablist", { hidden: true });

describe("launcher shell", () => {
  it("calls library, shop, then subscribes to game status and checkout, in this order", async () => {
    const { fake } = await mountShell();
    const afterRestore = fake.log.slice(fake.log.indexOf("restoreSession") + 1).filter((op) => op !== "onLauncherUpdate" && op !== "launcherUpdate");
    // Strict mode subscribes, ends and subscribes again; the calls are made once.
    expect(afterRestore).toEqual(["library", "shop", "onGameStatus", "onCheckout", "onGameStatus", "onCheckout"]);
    expect(fake.next("shop").args).toEqual(["quenthara"]);
  });

  it("before the library arrives shows only the upcoming titles, the tabs and an empty content area", async () => {
    const { view } = await mountShell();
    expect(railButtons(view).map((b) => b.textContent)).toEqual(comingSoonGames.map((g) => `${g.name}Coming soon`));
    expect(tablist().hidden).toBe(false);
    expect(view.container.querySelector(".content")?.childElementCount).toBe(0);
  });

  it("a failed library call leaves the rail as it was and shows nothing", async () => {
    const { fake, view } = await mountShell();
    await fake.next("library").reject("You're signed out. Sign in to continue.");
    expect(railButtons(view)).toHaveLength(comingSoonGames.length);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("lists the library first, marks the selected entry and the running game", async () => {
    const { fake, view } = await mountShell();
    await fake.next("library").resolve([entry({ running: true })]);
    const [game, ...soon] = railButtons(view);
    expect(game.className).toBe("rail-game on");
    expect(game.getAttribute("aria-current")).toBe("true");
    expect(game.querySelector(".rail-icon.icon-quenthara")?.getAttribute("aria-hidden")).toBe("true");
    expect(dot(view)?.getAttribute("title")).toBe("Running");
    expect(soon.map((b) => b.className)).toEqual(comingSoonGames.map(() => "rail-game soon"));
    expect(soon.every((b) => b.getAttribute("aria-current") === "false")).toBe(true);
  });

  it.each([
    ["a running event shows the dot", false, { game: "quenthara", running: true, exit_code: null }, true],
    ["a stopped event removes it", true, { game: "quenthara", running: false, exit_code: 0 }, false],
    ["an event for another game changes nothing", true, { game: "vellmora", running: false, exit_code: 0 }, true],
  ])("%s", async (_name, runningBefore, payload, dotAfter) => {
    const { fake, view } = await mountShell();
    await fake.next("library").resolve([entry({ running: runningBefore })]);
    await fake.emit("onGameStatus", payload);
    expect(dot(view) !== null).toBe(dotAfter);
  });

  it.each([
    ["the first load", "stopped", false],
    ["the first load", "started", true],
    ["a reload", "stopped", false],
    ["a reload", "started", true],
  ])("%s: a library reply read before the game %s does not undo the event", async (load, _name, running) => {
    const { fake, view } = await mountShell();
    if (load === "a reload") {
      await fake.next("library").resolve([entry({ running: !running })]);
      fireEvent.click(screen.getByRole("button", { name: "reload" }));
    }
    const reply = fake.next("library");
    await fake.emit("onGameStatus", { game: "quenthara", running, exit_code: null });
    await reply.resolve([entry({ running: !running, installed_version: "1.5.0" })]);
    expect(dot(view) !== null).toBe(running);
    // Later events still apply.
    await fake.emit("onGameStatus", { game: "quenthara", running: !running, exit_code: null });
    expect(dot(view) !== null).toBe(!running);
  });

  it("a library reply replaces the list when no event came while it was in flight", async () => {
    const { fake, view } = await mountShell();
    await fake.emit("onGameStatus", { game: "quenthara", running: true, exit_code: null });
    await fake.next("library").resolve([entry({ running: true })]);
    fireEvent.click(screen.getByRole("button", { name: "reload" }));
    await fake.next("library").resolve([entry({ running: false })]);
    expect(dot(view)).toBeNull();
  });

  it.each([
    ["the older reply comes last", [1, 0]],
    ["the newer reply comes last", [0, 1]],
  ])("overlapping shop calls: only the newest outcome counts when %s", async (_name, order) => {
    const { fake } = await mountShell();
    const first = fake.next("shop");
    fireEvent.click(screen.getByRole("tab", { name: "Shop" }));
    const calls = fake.pending.filter((c) => c.op === "shop");
    expect(calls).toHaveLength(2);
    expect(calls[0]).toBe(first);
    // The older call fails, the newer succeeds: the shop must end up loaded, not failed.
    await fake.next("library").resolve([entry()]);
    const settle = [
      () => calls[0].reject("The store is unavailable right now. Try again in a moment."),
      () => calls[1].resolve(shopReply("quenthara", 2)),
    ];
    for (const i of order) await settle[i]();
    expect(shownView()).toBe("shop 2");
  });

  it("hands the selected entry, the shop state and its catalogue to the views", async () => {
    const { fake } = await mountShell();
    expect(shownView()).toBeNull();
    await fake.next("library").resolve([entry()]);
    expect(shownView()).toBe("play quenthara");
    fireEvent.click(screen.getByRole("tab", { name: "Account" }));
    expect(shownView()).toBe("account Quenthara 0");
    await fake.next("shop").resolve(shopReply("quenthara", 3));
    await fake.next("shop").resolve(shopReply("quenthara", 3));
    expect(shownView()).toBe("account Quenthara 3");
  });

  it("a failed shop shows as failed until a later call succeeds", async () => {
    const { fake } = await mountShell();
    await fake.next("library").resolve([entry()]);
    fireEvent.click(screen.getByRole("tab", { name: "Shop" }));
    await fake.next("shop").resolve(shopReply("quenthara", 1));
    await fake.next("shop").reject("Your session expired. Sign in again.");
    expect(shownView()).toBe("shop failed");
    fireEvent.click(screen.getByRole("tab", { name: "Account" }));
    fireEvent.click(screen.getByRole("tab", { name: "Shop" }));
    expect(fake.count("shop")).toBe(4);
    await fake.next("shop").resolve(shopReply("quenthara", 2));
    expect(shownView()).toBe("shop failed");
    await fake.next("shop").resolve(shopReply("quenthara", 2));
    expect(shownView()).toBe("shop 2");
  });

  it("moving from Play to Shop to Account calls shop three times", async () => {
    const { fake } = await mountShell();
    fireEvent.click(screen.getByRole("tab", { name: "Shop" }));
    fireEvent.click(screen.getByRole("tab", { name: "Account" }));
    expect(fake.count("shop")).toBe(3);
    expect(screen.getByRole("tab", { name: "Account" }).getAttribute("aria-selected")).toBe("true");
    expect(screen.getByRole("tab", { name: "Play" }).getAttribute("aria-selected")).toBe("false");
  });

  it("an upcoming title hides the tabs, shows its hero whatever the tab, and calls no shop", async () => {
    const { fake, view } = await mountShell();
    await fake.next("library").resolve([entry()]);
    fireEvent.click(screen.getByRole("tab", { name: "Shop" }));
    const shopCalls = fake.count("shop");
    const [game, upcoming] = railButtons(view);
    fireEvent.click(upcoming);
    expect(fake.count("shop")).toBe(shopCalls);
    expect(tablist().hidden).toBe(true);
    const hero = screen.getByRole("region", { name: comingSoonGames[0].name });
    expect(hero.className).toBe(`hero hero-${comingSoonGames[0].id}`);
    expect(hero.querySelector(".eyebrow")?.textContent).toBe(comingSoonGames[0].genre);
    expect(hero.querySelector("h1")?.textContent).toBe(comingSoonGames[0].name);
    expect(hero.querySelector(".soon-pill")?.textContent).toBe("Coming soon");
    expect(upcoming.className).toBe("rail-game soon on");
    // The account button stays, and the tab is kept for when the game is selected again.
    expect(screen.getByRole("button", { name: "Account menu" })).toBeTruthy();
    fireEvent.click(game);
    expect(fake.count("shop")).toBe(shopCalls + 1);
    expect(screen.getByRole("tab", { name: "Shop" }).getAttribute("aria-selected")).toBe("true");
  });

  it("renews the checkout subscription when the selected game changes", async () => {
    const { fake, view } = await mountShell();
    const before = fake.live("onCheckout");
    expect(before).toHaveLength(1);
    fireEvent.click(railButtons(view)[0]);
    await fake.registerAll();
    const after = fake.live("onCheckout");
    expect(after).toHaveLength(1);
    expect(after[0]).not.toBe(before[0]);
    expect(fake.live("onGameStatus")).toHaveLength(1);
  });

  it.each<[string, Partial<Identity>, string, string]>([
    ["a display name", {}, "M", "Mira Okonkwo"],
    ["only an e-mail", { display_name: "", email: "zed@example.com" }, "Z", "Your account"],
    ["neither", { display_name: "", email: null }, "?", "Your account"],
    ["an empty e-mail", { display_name: "", email: "" }, "?", "Your account"],
    ["a name starting outside the basic plane", { display_name: "\u{1D4D0}lex" }, "\u{1D4D0}", "\u{1D4D0}lex"],
    ["lower-case", { display_name: "ébo" }, "É", "ébo"],
  ])("the account button for %s", async (_name, over, letter, name) => {
    const account = { ...pilot, ...over };
    await mountShell(account);
    const button = screen.getByRole("button", { name: "Account menu" });
    expect(button.querySelector(".avatar")?.textContent).toBe(letter);
    expect(button.querySelector(".avatar")?.getAttribute("aria-hidden")).toBe("true");
    expect(button.querySelectorAll("span")[1].textContent).toBe(name);
    fireEvent.click(button);
    expect(screen.getByRole("menu").querySelector(".menu-email") !== null).toBe(Boolean(account.email));
  });
});

