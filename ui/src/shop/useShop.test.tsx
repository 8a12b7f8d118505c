import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { entry, mountShell } from "../test/render";
import { shownView, shopReply } from "../test/shellProbes";

vi.mock("../frame/views", () => import("../test/shellProbes"));

describe("shop", () => {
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
});
