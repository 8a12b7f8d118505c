import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CheckoutEvent, CheckoutRecord } from "../api/api";
import { CheckoutBanner, phaseClass } from "./CheckoutBanner";
import { CheckoutFollower, POLL_PASSES } from "./checkoutFollower";
import { entry, mountShell } from "../test/render";
import type { CheckoutBannerState } from "./CheckoutBanner";

describe("CheckoutBanner", () => {
  const DELIVERED = "Delivered to Quenthara. If you're in game, check your mail.";
  it.each([
    ["waiting", "Complete your purchase in the checkout window.", false],
    ["confirming", "Confirming your payment\u2026", false],
    ["paid", "Payment received. Delivering to your account\u2026", false],
    ["delivered", DELIVERED, true],
    [
      "failed",
      "Your payment went through but delivery needs attention. Support has been alerted; you won't be charged twice.",
      true,
    ],
    ["expired", "Checkout expired. You weren't charged.", true],
    ["cancelled", "Checkout cancelled. You weren't charged.", true],
    ["window-closed", "Checkout window closed. Checking your payment\u2026", false],
    ["closed-unpaid", "Checkout closed. You weren't charged.", true],
    ["closed-unchecked", "Checkout closed. Your purchases under Account show whether it went through.", true],
    ["refunded", "", false],
    ["", "", false],
    ["__proto__", "", false],
  ])("phase %j", (phase, text, dismissable) => {
    const onDismiss = vi.fn();
    render(<CheckoutBanner checkout={{ id: "cs_1", phase }} gameName="Quenthara" onDismiss={onDismiss} />);
    const banner = screen.getByRole("status");
    expect(banner.className).toBe(`banner ${phaseClass(phase)}`);
    expect(banner.textContent).toBe(text + (dismissable ? "Dismiss" : ""));
    const glyph = banner.querySelector(".switch")!;
    expect(glyph.getAttribute("aria-hidden")).toBe("true");
    expect(glyph.classList.contains("on")).toBe(phase === "delivered");
    if (dismissable) {
      fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
      expect(onDismiss).toHaveBeenCalledTimes(1);
    } else expect(screen.queryByRole("button")).toBeNull();
  });

  it("names the game as given, even when the name looks like a replacement pattern", () => {
    render(
      <CheckoutBanner checkout={{ id: "x", phase: "delivered" }} gameName="$& $' the game" onDismiss={() => {}} />,
    );
    expect(screen.getByRole("status").textContent).toBe(
      "Delivered to $& $' the game. If you're in game, check your mail.Dismiss",
    );
  });

  it.each([
    ["paid", "phase-paid"],
    ["in_review-2", "phase-in_review-2"],
    ["Paid now", "phase-aidnow"],
    ['x" onclick="y', "phase-xonclicky"],
    ["a b\tc.d/é", "phase-abcd"],
  ])("the status %j becomes the class %j", (phase, expected) => expect(phaseClass(phase)).toBe(expected));

  it("offers Dismiss once a poll has run out of passes", () => {
    render(
      <CheckoutBanner checkout={{ id: "x", phase: "confirming", stalled: true }} gameName="Q" onDismiss={() => {}} />,
    );
    expect(screen.getByRole("button", { name: "Dismiss" })).toBeTruthy();
  });
});

// A host whose status calls wait until the test answers them.
function harness() {
  let state: CheckoutBannerState | null = null;
  const calls: { id: string; resolve(r: unknown): void; reject(r: unknown): void }[] = [];
  const loadShop = vi.fn();
  const follower = new CheckoutFollower({
    checkoutStatus: (id) =>
      new Promise<CheckoutRecord>((resolve, reject) => {
        calls.push({ id, resolve: resolve as (r: unknown) => void, reject });
      }),
    latest: () => state,
    set: (s) => {
      state = s;
    },
    loadShop,
  });
  const settle = () => act(async () => {});
  return {
    follower,
    calls,
    loadShop,
    state: () => state,
    setState: (s: CheckoutBannerState | null) => {
      state = s;
    },
    event: (checkout_session_id: string, outcome: CheckoutEvent["outcome"]) =>
      follower.handle({ checkout_session_id, outcome }),
    answer: async (reply: unknown) => {
      calls[calls.length - 1].resolve(reply);
      await settle();
    },
    fail: async () => {
      calls[calls.length - 1].reject("The store is unavailable right now. Try again in a moment.");
      await settle();
    },
    tick: (ms = 1000) => act(async () => void (await vi.advanceTimersByTimeAsync(ms))),
  };
}

describe("following a checkout", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("asks at once, then a second after each answer, until delivered, and reloads the shop once", async () => {
    const h = harness();
    h.event("cs_1", "opened");
    expect(h.state()).toEqual({ id: "cs_1", phase: "waiting" });
    h.event("cs_1", "complete");
    expect(h.state()).toEqual({ id: "cs_1", phase: "confirming" });
    expect(h.calls.map((c) => c.id)).toEqual(["cs_1"]);

    await h.answer({ status: "open", id: "cs_1" });
    expect(h.state()).toEqual({ id: "cs_1", phase: "confirming" });
    await h.tick(999);
    expect(h.calls).toHaveLength(1);
    await h.tick(1);
    expect(h.calls).toHaveLength(2);

    await h.answer({ status: "paid" });
    expect(h.state()).toEqual({ id: "cs_1", phase: "paid" });
    await h.tick();
    expect(h.calls).toHaveLength(3);
    await h.fail();
    expect(h.state()?.phase).toBe("paid");
    await h.tick(999);
    expect(h.calls).toHaveLength(3);
    await h.tick(1);
    // A rejected call still waits its interval before the next.
    expect(h.calls).toHaveLength(4);
    await h.answer({ status: "delivered" });
    expect(h.state()).toEqual({ id: "cs_1", phase: "delivered" });
    expect(h.loadShop).toHaveBeenCalledTimes(1);
    await h.tick(10_000);
    expect(h.calls).toHaveLength(4);
  });

  it.each(["failed", "expired"])("stops on %s without reloading the shop", async (status) => {
    const h = harness();
    h.event("cs_1", "complete");
    await h.answer({ status });
    expect(h.state()).toEqual({ id: "cs_1", phase: status });
    await h.tick(5000);
    expect(h.calls).toHaveLength(1);
    expect(h.loadShop).not.toHaveBeenCalled();
  });

  it("keeps polling through unknown statuses and unreadable replies", async () => {
    const h = harness();
    h.event("cs_1", "complete");
    await h.answer({ status: "refunded" });
    expect(h.state()?.phase).toBe("refunded");
    await h.tick();
    // A reply without a status is refused where it enters the page (api.ts): like any failed
    // call, it leaves the phase as it was.
    await h.fail();
    await h.tick();
    expect(h.state()?.phase).toBe("refunded");
    expect(h.calls).toHaveLength(3);
  });

  it("reports a cancel at once and polls nothing", async () => {
    const h = harness();
    h.event("cs_1", "cancelled");
    expect(h.state()).toEqual({ id: "cs_1", phase: "cancelled" });
    await h.tick(3000);
    expect(h.calls).toHaveLength(0);
  });

  it.each([
    [{ status: "open" }, "closed-unpaid", false],
    [null, "closed-unchecked", false],
    [{ status: "refunded" }, "closed-unchecked", false],
    [{ status: "expired" }, "expired", false],
    [{ status: "failed" }, "failed", false],
    [{ status: "delivered" }, "delivered", true],
  ])("asks once when the window closes before its end: %j gives %j", async (reply, phase, reloads) => {
    const h = harness();
    h.event("cs_1", "opened");
    h.event("cs_1", "closed");
    expect(h.state()).toEqual({ id: "cs_1", phase: "window-closed" });
    expect(h.calls.map((c) => c.id)).toEqual(["cs_1"]);
    if (reply === null) await h.fail();
    else await h.answer(reply);
    expect(h.state()).toEqual({ id: "cs_1", phase });
    expect(h.loadShop).toHaveBeenCalledTimes(reloads ? 1 : 0);
    await h.tick(10_000);
    expect(h.calls).toHaveLength(1);
  });

  it("follows a checkout that was paid before its window closed", async () => {
    const h = harness();
    h.event("cs_1", "closed");
    await h.answer({ status: "paid" });
    expect(h.state()).toEqual({ id: "cs_1", phase: "paid" });
    expect(h.calls).toHaveLength(2);
    await h.answer({ status: "delivered" });
    expect(h.state()).toEqual({ id: "cs_1", phase: "delivered" });
    expect(h.loadShop).toHaveBeenCalledTimes(1);
  });

  it("leaves the banner to a checkout that took it while a closed one was asked about", async () => {
    const h = harness();
    h.event("cs_1", "closed");
    h.event("cs_2", "opened");
    await h.answer({ status: "open" });
    expect(h.state()).toEqual({ id: "cs_2", phase: "waiting" });
  });

  it("lets a poll go when another checkout takes the banner, without touching it", async () => {
    const h = harness();
    h.event("cs_1", "complete");
    h.event("cs_2", "opened");
    await h.answer({ status: "delivered" });
    expect(h.state()).toEqual({ id: "cs_2", phase: "waiting" });
    expect(h.loadShop).not.toHaveBeenCalled();
    await h.tick(5000);
    expect(h.calls).toHaveLength(1);
  });

  it("starts from the first pass when a completion arrives with no banner shown", async () => {
    const h = harness();
    h.event("cs_1", "cancelled");
    h.setState(null);
    h.event("cs_1", "complete");
    expect(h.state()).toEqual({ id: "cs_1", phase: "confirming" });
    expect(h.calls).toHaveLength(1);
  });

  it("runs one poll per checkout: a second completion gives it fresh passes", async () => {
    const h = harness();
    h.event("cs_1", "complete");
    for (let pass = 1; pass < POLL_PASSES; pass++) {
      await h.answer({ status: "open" });
      if (pass === POLL_PASSES - 5) {
        h.event("cs_1", "complete");
        // No second request goes out while the first poll waits.
        expect(h.calls).toHaveLength(pass);
      }
      await h.tick();
    }
    // The re-arm during pass 115 leaves a full set of passes after it.
    const total = POLL_PASSES - 5 + POLL_PASSES;
    while (h.calls.length < total) {
      await h.answer({ status: "open" });
      await h.tick();
    }
    await h.answer({ status: "open" });
    expect(h.state()?.stalled).toBeUndefined();
    await h.tick();
    expect(h.calls).toHaveLength(total);
    expect(h.state()).toEqual({ id: "cs_1", phase: "confirming", stalled: true });
    await h.tick(5000);
    expect(h.calls).toHaveLength(total);
  });

  it("marks the banner dismissable after the 120th pass and its wait", async () => {
    const h = harness();
    h.event("cs_1", "complete");
    for (let pass = 1; pass <= POLL_PASSES; pass++) {
      await h.answer({ status: "paid" });
      if (pass === POLL_PASSES) expect(h.state()?.stalled).toBeUndefined();
      await h.tick();
    }
    expect(h.calls).toHaveLength(POLL_PASSES);
    expect(h.state()).toEqual({ id: "cs_1", phase: "paid", stalled: true });
  });

  it("makes no call once stopped, whether waiting for a reply or for the next pass", async () => {
    const h = harness();
    h.event("cs_1", "complete");
    h.event("cs_2", "complete");
    h.follower.stop();
    h.calls[0].resolve({ status: "delivered" });
    h.calls[1].resolve({ status: "open" });
    await h.tick(10_000);
    expect(h.calls).toHaveLength(2);
    expect(h.loadShop).not.toHaveBeenCalled();
    h.event("cs_3", "complete");
    expect(h.calls).toHaveLength(2);
  });
});

describe("the banner in the shell", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] }));
  afterEach(() => vi.useRealTimers());

  async function shellWithGame() {
    const shell = await mountShell();
    await shell.fake.next("library").resolve([entry()]);
    await shell.fake.next("shop").resolve({ game: "quenthara", ownership_known: true, products: [], store: null });
    return shell;
  }

  it("follows the launcher's events to delivery and reloads the shop", async () => {
    const { fake } = await shellWithGame();
    expect(screen.queryByRole("status")).toBeNull();
    await fake.emit("onCheckout", { checkout_session_id: "cs-live.42", outcome: "opened" });
    expect(screen.getByRole("status").textContent).toBe("Complete your purchase in the checkout window.");
    await fake.emit("onCheckout", { checkout_session_id: "cs-live.42", outcome: "complete" });
    expect(screen.getByRole("status").textContent).toBe("Confirming your payment\u2026");
    const status = fake.next("checkoutStatus");
    expect(status.args).toEqual(["cs-live.42"]);
    const shopsBefore = fake.count("shop");
    await status.resolve({ status: "delivered" });
    expect(screen.getByRole("status").textContent).toBe(
      "Delivered to Quenthara. If you're in game, check your mail.Dismiss",
    );
    expect(fake.count("shop")).toBe(shopsBefore + 1);
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("ends with a sentence and Dismiss when the checkout window is closed unpaid", async () => {
    const { fake } = await shellWithGame();
    await fake.emit("onCheckout", { checkout_session_id: "cs_1", outcome: "opened" });
    await fake.emit("onCheckout", { checkout_session_id: "cs_1", outcome: "closed" });
    expect(screen.getByRole("status").textContent).toBe("Checkout window closed. Checking your payment\u2026");
    const status = fake.next("checkoutStatus");
    expect(status.args).toEqual(["cs_1"]);
    await status.resolve({ status: "open" });
    expect(screen.getByRole("status").textContent).toBe("Checkout closed. You weren't charged.Dismiss");
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("status")).toBeNull();
    expect(fake.count("checkoutStatus")).toBe(1);
  });

  it("stops polling when the player signs out", async () => {
    const { fake } = await shellWithGame();
    await fake.emit("onCheckout", { checkout_session_id: "cs_1", outcome: "complete" });
    await fake.next("checkoutStatus").resolve({ status: "open" });
    fireEvent.click(screen.getByRole("button", { name: "Account menu" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Sign out" }));
    await fake.next("signOut").resolve(null);
    expect(screen.getByRole("button", { name: "Sign in with NUVREK" })).toBeTruthy();
    await act(async () => void (await vi.advanceTimersByTimeAsync(10_000)));
    expect(fake.count("checkoutStatus")).toBe(1);
  });
});
