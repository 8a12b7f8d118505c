import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { Identity } from "../api/api";
import { COMING_SOON_GAMES } from "../shared/comingSoon";
import { entry, mountShell, PILOT } from "../test/render";
import { shownView, shopReply, railButtons, dot } from "../test/shellProbes";

vi.mock("./views", () => import("../test/shellProbes"));

const tablist = () => screen.getByRole("tablist", { hidden: true });

describe("launcher shell", () => {
  it("calls library, shop, then subscribes to game status, checkout and installs, in this order", async () => {
    const { fake } = await mountShell();
    const afterRestore = fake.log
      .slice(fake.log.indexOf("restoreSession") + 1)
      .filter((op) => !["onLauncherUpdate", "launcherUpdate", "issuer"].includes(op));
    // Strict mode subscribes, ends and subscribes again; the calls are made once.
    expect(afterRestore).toEqual([
      "library",
      "shop",
      "onGameStatus",
      "onCheckout",
      "onInstall",
      "onGameStatus",
      "onCheckout",
      "onInstall",
    ]);
    expect(fake.next("shop").args).toEqual(["quenthara"]);
  });

  it("before the library arrives shows an empty rail, the tabs and an empty content area", async () => {
    const { fake, view } = await mountShell();
    expect(railButtons(view)).toEqual([]);
    expect(tablist().hidden).toBe(false);
    expect(view.container.querySelector(".content")?.childElementCount).toBe(0);
    // Then the library and the upcoming titles at once, in their final places.
    await fake.next("library").resolve([entry()]);
    expect(railButtons(view).map((b) => b.textContent)).toEqual([
      "Quenthara",
      ...COMING_SOON_GAMES.map((g) => `${g.name}Coming soon`),
    ]);
  });

  it("lists the library first, marks the selected entry and the running game", async () => {
    const { fake, view } = await mountShell();
    await fake.next("library").resolve([entry({ running: true })]);
    const [game, ...soon] = railButtons(view);
    expect(game.className).toBe("rail-game on");
    expect(game.getAttribute("aria-current")).toBe("true");
    expect(game.querySelector(".rail-icon.icon-quenthara")?.getAttribute("aria-hidden")).toBe("true");
    expect(dot(view)?.getAttribute("title")).toBe("Running");
    expect(soon.map((b) => b.className)).toEqual(COMING_SOON_GAMES.map(() => "rail-game soon"));
    expect(soon.every((b) => b.getAttribute("aria-current") === "false")).toBe(true);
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

  it("an upcoming title hides the tabs, shows its hero whatever the tab, and calls no shop", async () => {
    const { fake, view } = await mountShell();
    await fake.next("library").resolve([entry()]);
    fireEvent.click(screen.getByRole("tab", { name: "Shop" }));
    const shopCalls = fake.count("shop");
    const [game, upcoming] = railButtons(view);
    fireEvent.click(upcoming);
    expect(fake.count("shop")).toBe(shopCalls);
    expect(tablist().hidden).toBe(true);
    const hero = screen.getByRole("region", { name: COMING_SOON_GAMES[0].name });
    expect(hero.className).toBe(`hero hero-${COMING_SOON_GAMES[0].id}`);
    expect(hero.querySelector(".eyebrow")?.textContent).toBe(COMING_SOON_GAMES[0].genre);
    expect(hero.querySelector("h1")?.textContent).toBe(COMING_SOON_GAMES[0].name);
    expect(hero.querySelector(".soon-pill")?.textContent).toBe("Coming soon");
    expect(upcoming.className).toBe("rail-game soon on");
    // The account button stays, and the tab is kept for when the game is selected again.
    expect(screen.getByRole("button", { name: "Account menu" })).toBeTruthy();
    fireEvent.click(game);
    expect(fake.count("shop")).toBe(shopCalls + 1);
    expect(screen.getByRole("tab", { name: "Shop" }).getAttribute("aria-selected")).toBe("true");
  });

  it.each<[string, Partial<Identity>, string, string]>([
    ["a display name", {}, "M", "Mira Okonkwo"],
    ["only an e-mail", { display_name: "", email: "zed@example.com" }, "Z", "Your account"],
    ["neither", { display_name: "", email: null }, "?", "Your account"],
    ["an empty e-mail", { display_name: "", email: "" }, "?", "Your account"],
    ["a name starting outside the basic plane", { display_name: "\u{1D4D0}lex" }, "\u{1D4D0}", "\u{1D4D0}lex"],
    ["lower-case", { display_name: "ébo" }, "É", "ébo"],
  ])("the account button for %s", async (_name, over, letter, name) => {
    const account = { ...PILOT, ...over };
    await mountShell(account);
    const button = screen.getByRole("button", { name: "Account menu" });
    expect(button.querySelector(".avatar")?.textContent).toBe(letter);
    expect(button.querySelector(".avatar")?.getAttribute("aria-hidden")).toBe("true");
    expect(button.querySelectorAll("span")[1].textContent).toBe(name);
    fireEvent.click(button);
    expect(screen.getByRole("menu").querySelector(".menu-email") !== null).toBe(Boolean(account.email));
  });
});
