// Follows checkouts for the banner: the launcher's checkout events set the banner's state, and
// after a completion the checkout's status is asked for once a second until the purchase is
// delivered, fails or expires. When the player closes the checkout window before its end, the
// status is asked for once: unpaid or unreadable, the banner says the checkout was closed; paid,
// it is followed as after a completion.
//
// There is at most one poll per checkout id: a second completion for a checkout that is already
// being followed gives that poll a fresh set of passes instead of starting another. Stopping the
// follower (the shell goes away on sign-out) ends every poll at once; no call is made after it.
import type { CheckoutEvent, CheckoutRecord } from "../api/api";
import type { CheckoutBannerState } from "./CheckoutBanner";

export const POLL_PASSES = 120;
export const POLL_INTERVAL_MS = 1000;

export interface FollowerHost {
  checkoutStatus(id: string): Promise<CheckoutRecord>;
  // The banner's current state, including a value set a moment ago and not yet drawn.
  latest(): CheckoutBannerState | null;
  set(state: CheckoutBannerState | null): void;
  // The shell's current loadShop.
  loadShop(): void;
}

interface Poll {
  passesLeft: number;
}

const STOPPING_STATUSES = new Set(["delivered", "failed", "expired"]);

export class CheckoutFollower {
  private readonly polls = new Map<string, Poll>();
  // Pending waits, each with the function that ends it early.
  private readonly timers = new Map<ReturnType<typeof setTimeout>, (goOn: boolean) => void>();
  private stopped = false;

  constructor(private readonly host: FollowerHost) {}

  handle(event: CheckoutEvent) {
    if (this.stopped) return;
    const id = event.checkout_session_id;
    if (event.outcome === "opened") this.host.set({ id, phase: "waiting" });
    else if (event.outcome === "cancelled") this.host.set({ id, phase: "cancelled" });
    else if (event.outcome === "closed") {
      this.host.set({ id, phase: "window-closed" });
      void this.checkClosed(id);
    } else {
      this.host.set({ id, phase: "confirming" });
      this.follow(id);
    }
  }

  stop() {
    this.stopped = true;
    for (const [timer, end] of this.timers) {
      clearTimeout(timer);
      end(false);
    }
    this.timers.clear();
    this.polls.clear();
  }

  private follow(id: string) {
    const running = this.polls.get(id);
    if (running) {
      running.passesLeft = POLL_PASSES;
      return;
    }
    const poll: Poll = { passesLeft: POLL_PASSES };
    this.polls.set(id, poll);
    void this.run(id, poll);
  }

  // One status call for a checkout whose window was closed before its end.
  private async checkClosed(id: string) {
    let status: string | null = null;
    try {
      status = (await this.host.checkoutStatus(id)).status;
    } catch {
      // Nothing to learn: the banner says the checkout was closed.
    }
    if (this.stopped || this.host.latest()?.id !== id || this.host.latest()?.phase !== "window-closed") return;
    if (status === "paid") {
      this.host.set({ id, phase: "paid" });
      this.follow(id);
    } else if (status === "open") this.host.set({ id, phase: "closed-unpaid" });
    else if (status !== null && STOPPING_STATUSES.has(status)) {
      this.host.set({ id, phase: status });
      if (status === "delivered") this.host.loadShop();
    } else this.host.set({ id, phase: "closed-unchecked" });
  }

  private shows(id: string): boolean {
    return this.host.latest()?.id === id;
  }

  private async run(id: string, poll: Poll) {
    let ranOut = true;
    while (poll.passesLeft > 0) {
      poll.passesLeft -= 1;
      if (this.stopped || !this.shows(id)) {
        ranOut = false;
        break;
      }
      let reply: CheckoutRecord | null = null;
      try {
        reply = await this.host.checkoutStatus(id);
      } catch {
        // A failed status call changes nothing; the pass counts and its wait follows.
      }
      if (this.stopped || !this.shows(id)) {
        ranOut = false;
        break;
      }
      if (reply !== null) {
        const status = reply.status;
        this.host.set({ id, phase: status === "open" ? "confirming" : status });
        if (status === "delivered") this.host.loadShop();
        if (STOPPING_STATUSES.has(status)) {
          ranOut = false;
          break;
        }
      }
      if (!(await this.wait())) {
        ranOut = false;
        break;
      }
    }
    if (this.polls.get(id) === poll) this.polls.delete(id);
    // Out of passes while the banner still shows this checkout: it may now be dismissed.
    const current = this.host.latest();
    if (ranOut && !this.stopped && current?.id === id) this.host.set({ ...current, stalled: true });
  }

  // Resolves true after the interval, false when the follower stopped meanwhile.
  private wait(): Promise<boolean> {
    if (this.stopped) return Promise.resolve(false);
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.timers.delete(timer);
        resolve(!this.stopped);
      }, POLL_INTERVAL_MS);
      this.timers.set(timer, resolve);
    });
  }
}
