import { render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { describe, expect, it } from "vitest";
import { LauncherUpdateNotice } from "./LauncherUpdateNotice";
import { FakeApi, flush } from "../test/fakeApi";
import { mountApp, PILOT } from "../test/render";

async function mountNotice() {
  const fake = new FakeApi();
  const view = render(
    <StrictMode>
      <LauncherUpdateNotice api={fake.api} />
    </StrictMode>,
  );
  await flush();
  return { fake, view };
}

const shown = (view: { container: HTMLElement }) => view.container.textContent;
const READY = "Launcher update 0.2.0 is ready. It installs when you close your game or checkout.";

describe("launcher update notice", () => {
  it("subscribes first, then asks once without waiting for the registration", async () => {
    const { fake } = await mountNotice();
    expect(fake.log[0]).toBe("onLauncherUpdate");
    expect(fake.count("launcherUpdate")).toBe(1);
    expect(fake.subscriptions.every((s) => !s.registered)).toBe(true);
  });

  it.each([
    ["downloading", "Downloading launcher update 0.2.0\u2026"],
    ["waiting", READY],
  ])("a reply for %s shows the corner note", async (phase, text) => {
    const { fake, view } = await mountNotice();
    await fake.next("launcherUpdate").resolve({ phase, version: "0.2.0" });
    expect(screen.getByRole("status").className).toBe("update-note");
    expect(shown(view)).toBe(text);
  });

  it("a reply for installing shows the cover, named by its heading", async () => {
    const { fake } = await mountNotice();
    await fake.next("launcherUpdate").resolve({ phase: "installing", version: "0.2.0" });
    const cover = screen.getByRole("dialog", { name: "Updating the launcher" });
    expect(cover.className).toBe("update-cover");
    expect(cover.getAttribute("aria-modal")).toBe("true");
    expect(cover.querySelector(".spinner")?.getAttribute("aria-hidden")).toBe("true");
    expect(cover.querySelector("p")?.textContent).toBe(
      "Version 0.2.0 is installing. The launcher reopens in a moment.",
    );
  });

  it("an event that arrives before the reply wins over it; later events still replace it", async () => {
    const { fake, view } = await mountNotice();
    await fake.registerAll();
    await fake.emit("onLauncherUpdate", { phase: "downloading", version: "0.2.0" });
    await fake.next("launcherUpdate").resolve({ phase: "installing", version: "0.1.9" });
    expect(shown(view)).toBe("Downloading launcher update 0.2.0\u2026");
    await fake.emit("onLauncherUpdate", { phase: "waiting", version: "0.2.0" });
    expect(shown(view)).toBe(READY);
  });

  it.each([
    ["a null reply", (f: FakeApi) => f.next("launcherUpdate").resolve(null)],
    ["a rejection", (f: FakeApi) => f.next("launcherUpdate").reject("Command launcher_update not found")],
  ])("%s changes nothing", async (_name, settle) => {
    const { fake, view } = await mountNotice();
    await fake.registerAll();
    await settle(fake);
    expect(view.container.childElementCount).toBe(0);
    await fake.emit("onLauncherUpdate", { phase: "waiting", version: "0.2.0" });
    expect(shown(view)).toBe(READY);
  });

  it("a null event after a failed update takes the note or the cover down and frees the screen", async () => {
    const fake = new FakeApi();
    const { view } = await mountApp(fake);
    fake.auto.delete("launcherUpdate");
    await fake.registerAll();
    const screenBox = view.container.querySelector(".screen")!;
    for (const phase of ["downloading", "installing"]) {
      await fake.emit("onLauncherUpdate", { phase, version: "0.2.0" });
      expect(view.container.querySelector(".update-note, .update-cover")).not.toBeNull();
      await fake.emit("onLauncherUpdate", null);
      expect(view.container.querySelector(".update-note, .update-cover")).toBeNull();
      expect(screenBox.hasAttribute("inert")).toBe(false);
    }
  });

  it("after unmounting drops late replies and ends its subscription", async () => {
    const { fake, view } = await mountNotice();
    view.unmount();
    await fake.registerAll();
    expect(fake.live()).toEqual([]);
    await fake.next("launcherUpdate").resolve({ phase: "waiting", version: "0.2.0" });
  });

  it("the cover makes every screen behind it inert and keeps its phase across screens", async () => {
    const fake = new FakeApi();
    const { view } = await mountApp(fake);
    fake.auto.delete("launcherUpdate");
    await fake.registerAll();
    await fake.emit("onLauncherUpdate", { phase: "installing", version: "0.2.0" });
    const screenBox = view.container.querySelector(".screen")!;
    expect(screenBox.hasAttribute("inert")).toBe(true);
    await fake.next("restoreSession").resolve(PILOT);
    expect(view.container.querySelector(".shell")).not.toBeNull();
    expect(screenBox.hasAttribute("inert")).toBe(true);
    expect(screen.getByRole("dialog")).toBeTruthy();
    await fake.emit("onLauncherUpdate", { phase: "waiting", version: "0.2.0" });
    expect(screenBox.hasAttribute("inert")).toBe(false);
  });
});
