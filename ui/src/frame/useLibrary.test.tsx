import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { COMING_SOON_GAMES } from "../shared/comingSoon";
import { entry, mountShell } from "../test/render";
import { dot, railButtons } from "../test/shellProbes";

vi.mock("./views", () => import("../test/shellProbes"));

describe("library", () => {
  it("a failed library call shows the upcoming titles alone and no message", async () => {
    const { fake, view } = await mountShell();
    await fake.next("library").reject("You're signed out. Sign in to continue.");
    expect(railButtons(view)).toHaveLength(COMING_SOON_GAMES.length);
    expect(screen.queryByRole("alert")).toBeNull();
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
});
