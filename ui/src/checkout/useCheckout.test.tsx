import { fireEvent } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { entry, mountShell } from "../test/render";
import { railButtons } from "../test/shellProbes";

vi.mock("../frame/views", () => import("../test/shellProbes"));

describe("checkout", () => {
  it("renews the checkout subscription when the selected game changes", async () => {
    const { fake, view } = await mountShell();
    await fake.next("library").resolve([entry()]);
    const before = fake.live("onCheckout");
    expect(before).toHaveLength(1);
    fireEvent.click(railButtons(view)[1]);
    await fake.registerAll();
    const after = fake.live("onCheckout");
    expect(after).toHaveLength(1);
    expect(after[0]).not.toBe(before[0]);
    expect(fake.live("onGameStatus")).toHaveLength(1);
  });
});
