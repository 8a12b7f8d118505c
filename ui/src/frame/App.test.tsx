import { fireEvent, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { FakeApi } from "../test/fakeApi";
import { entry, mountApp, mountShell, PILOT } from "../test/render";

const signInButton = () => screen.getByRole("button", { name: "Sign in with NUVREK" }) as HTMLButtonElement;

describe("boot", () => {
  it("shows the busy boot pane and calls restore_session once, under strict mode", async () => {
    const { fake, view } = await mountApp();
    expect(view.container.querySelector(".boot")?.getAttribute("aria-busy")).toBe("true");
    expect(fake.count("restoreSession")).toBe(1);
  });

  it.each<[string, (f: FakeApi) => Promise<void>, "signin" | "shell"]>([
    ["nobody signed in", (f) => f.next("restoreSession").resolve(null), "signin"],
    ["a rejection", (f) => f.next("restoreSession").reject("keychain: locked"), "signin"],
    ["an identity", (f) => f.next("restoreSession").resolve(PILOT), "shell"],
  ])("after %s shows the %s screen", async (_name, settle, shown) => {
    const { fake, view } = await mountApp();
    await settle(fake);
    expect(view.container.querySelector(".boot")).toBeNull();
    expect(view.container.querySelector(`.${shown}`)).not.toBeNull();
    // A failed restore is not reported.
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("sign-in screen", () => {
  async function signInScreen() {
    const { fake, view } = await mountApp();
    await fake.next("restoreSession").resolve(null);
    return { fake, view };
  }

  it("is busy while signing in and opens the shell on success", async () => {
    const { fake, view } = await signInScreen();
    expect(screen.queryByText("Continue in your browser, then come back here.")).toBeNull();
    fireEvent.click(signInButton());
    expect(signInButton().disabled).toBe(true);
    expect(screen.getByText("Continue in your browser, then come back here.").className).toBe("hint");
    await fake.next("signIn").resolve(PILOT);
    expect(view.container.querySelector(".shell")).not.toBeNull();
    expect(fake.count("library")).toBe(1);
  });

  it.each([
    ["Sign-in timed out. Try again.", "Sign-in timed out. Try again."],
    [new Error("loopback: address in use"), "loopback: address in use"],
    [null, "Something went wrong."],
  ])("a rejection with %j shows %j and enables the button again", async (reason, text) => {
    const { fake } = await signInScreen();
    fireEvent.click(signInButton());
    await fake.next("signIn").reject(reason);
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toBe(text);
    expect(alert.className).toBe("error");
    expect(signInButton().disabled).toBe(false);
    expect(screen.queryByText("Continue in your browser, then come back here.")).toBeNull();
    // Trying again clears the error at once.
    fireEvent.click(signInButton());
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("an empty failure text shows no error paragraph", async () => {
    const { fake } = await signInScreen();
    fireEvent.click(signInButton());
    await fake.next("signIn").reject("");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(signInButton().disabled).toBe(false);
  });

  it("shows outside text as text, never as markup", async () => {
    const { fake, view } = await signInScreen();
    fireEvent.click(signInButton());
    await fake.next("signIn").reject("<img src=x onerror=alert(1)>");
    expect(screen.getByRole("alert").textContent).toBe("<img src=x onerror=alert(1)>");
    expect(view.container.querySelector("img")).toBeNull();
  });
});

describe("account menu and sign-out", () => {
  const menuButton = () => screen.getByRole("button", { name: "Account menu" });

  it("opens and closes through its button and shows the e-mail", async () => {
    await mountShell();
    expect(menuButton().getAttribute("aria-expanded")).toBe("false");
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(menuButton());
    expect(menuButton().getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByRole("menu").querySelector(".menu-email")?.textContent).toBe("mira@example.com");
    fireEvent.click(menuButton());
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("signing out closes the menu, waits for the launcher, then shows sign-in", async () => {
    const { fake, view } = await mountShell();
    fireEvent.click(menuButton());
    fireEvent.click(screen.getByRole("menuitem", { name: "Sign out" }));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(view.container.querySelector(".shell")).not.toBeNull();
    await fake.next("signOut").resolve(null);
    expect(view.container.querySelector(".signin")).not.toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a failed sign-out still ends on the sign-in screen, with the failure shown there", async () => {
    const { fake, view } = await mountShell();
    fireEvent.click(menuButton());
    fireEvent.click(screen.getByRole("menuitem", { name: "Sign out" }));
    await fake.next("signOut").reject("keychain: the item could not be deleted");
    expect(view.container.querySelector(".signin")).not.toBeNull();
    expect(screen.getByRole("alert").textContent).toBe("keychain: the item could not be deleted");
    // Signing in again starts clean.
    fireEvent.click(signInButton());
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("every entry into the shell starts afresh and loads again", async () => {
    const { fake } = await mountShell();
    fireEvent.click(screen.getByRole("tab", { name: "Account" }));
    fireEvent.click(menuButton());
    fireEvent.click(screen.getByRole("menuitem", { name: "Sign out" }));
    await fake.next("signOut").resolve(null);
    fireEvent.click(signInButton());
    await fake.next("signIn").resolve(PILOT);
    expect(fake.count("library")).toBe(2);
    expect(screen.getByRole("tab", { name: "Play" }).getAttribute("aria-selected")).toBe("true");
    expect(menuButton().getAttribute("aria-expanded")).toBe("false");
  });

  it("ends every subscription once the shell is gone, strict-mode double mounts included", async () => {
    const { fake, view } = await mountShell();
    expect(fake.live("onGameStatus")).toHaveLength(1);
    expect(fake.live("onCheckout")).toHaveLength(1);
    fireEvent.click(menuButton());
    fireEvent.click(screen.getByRole("menuitem", { name: "Sign out" }));
    await fake.next("signOut").resolve(null);
    await fake.registerAll();
    expect(fake.live("onGameStatus")).toEqual([]);
    expect(fake.live("onCheckout")).toEqual([]);
    view.unmount();
    await fake.registerAll();
    expect(fake.live()).toEqual([]);
  });

  it("a subscription still being registered when the page goes is ended once it registers", async () => {
    const { fake, view } = await mountApp();
    expect(fake.live("onLauncherUpdate").length).toBeGreaterThan(0);
    view.unmount();
    await fake.registerAll();
    expect(fake.live()).toEqual([]);
  });
});

describe("the provider's site on the sign-in card", () => {
  it.each<[string, (f: FakeApi) => Promise<void>, string]>([
    [
      "the local provider",
      (f) => f.next("issuer").resolve("http://127.0.0.1:8180/realms/nuvrek"),
      "You'll sign in on 127.0.0.1 in your browser.",
    ],
    [
      "the maker's provider",
      (f) => f.next("issuer").resolve("https://id.nuvrek.com/realms/nuvrek"),
      "You'll sign in on id.nuvrek.com in your browser.",
    ],
    [
      "another provider, in upper case",
      (f) => f.next("issuer").resolve("https://Login.Example.ORG:8443/realms/x"),
      "You'll sign in on login.example.org in your browser.",
    ],
    [
      "an issuer without a host",
      (f) => f.next("issuer").resolve("not an address"),
      "You'll sign in through your browser.",
    ],
    ["a failed call", (f) => f.next("issuer").reject("no such command"), "You'll sign in through your browser."],
  ])("names %s", async (_name, answer, sentence) => {
    const { fake, view } = await mountApp();
    await answer(fake);
    await fake.next("restoreSession").resolve(null);
    expect(view.container.querySelector(".signin-card p.muted")?.textContent).toBe(
      `One NUVREK account for every game. ${sentence}`,
    );
    expect(fake.count("issuer")).toBe(1);
  });
});

describe("keyboard focus", () => {
  // jsdom lays nothing out; every element counts as shown.
  beforeEach(() => {
    vi.spyOn(Element.prototype, "getClientRects").mockReturnValue([
      new DOMRect(0, 0, 10, 10),
    ] as unknown as DOMRectList);
  });

  // Shift+Tab as WebKitGTK reports it: the code "Tab", the key "Unidentified".
  const tab = (shift = false) =>
    fireEvent.keyDown(document.activeElement ?? document.body, {
      key: shift ? "Unidentified" : "Tab",
      code: "Tab",
      shiftKey: shift,
    });
  const enabledButtons = () => screen.getAllByRole("button").filter((b) => !(b as HTMLButtonElement).disabled);

  it("cycles on the sign-in screen: Tab and Shift+Tab past its one control come back to it", async () => {
    const { fake } = await mountApp();
    await fake.next("restoreSession").resolve(null);
    signInButton().focus();
    expect(tab()).toBe(false); // the web view's own move out of the page is prevented
    expect(document.activeElement).toBe(signInButton());
    expect(tab(true)).toBe(false);
    expect(document.activeElement).toBe(signInButton());
    // With nothing focused, Tab starts at the first control.
    signInButton().blur();
    tab();
    expect(document.activeElement).toBe(signInButton());
  });

  it("cycles in the main view from the last control to the first and back, and leaves the rest to the web view", async () => {
    const { fake } = await mountShell();
    await fake.next("library").resolve([entry()]);
    const buttons = enabledButtons();
    const [first, second] = buttons;
    const last = buttons[buttons.length - 1];
    last.focus();
    expect(tab()).toBe(false);
    expect(document.activeElement).toBe(first);
    expect(tab(true)).toBe(false);
    expect(document.activeElement).toBe(last);
    // Between the ends the web view moves focus itself.
    first.focus();
    expect(tab()).toBe(true);
    expect(document.activeElement).toBe(first);
    second.focus();
    expect(tab(true)).toBe(true);
  });

  it("takes no control behind the update cover", async () => {
    const fake = new FakeApi();
    const { view } = await mountApp(fake);
    await fake.next("restoreSession").resolve(null);
    await fake.emit("onLauncherUpdate", { phase: "installing", version: "0.1.9" });
    await fake.registerAll();
    await fake.emit("onLauncherUpdate", { phase: "installing", version: "0.1.9" });
    expect(view.container.querySelector(".update-cover")).not.toBeNull();
    tab();
    expect(document.activeElement).not.toBe(signInButton());
  });
});
