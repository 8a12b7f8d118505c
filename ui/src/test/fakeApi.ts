// A LauncherApi whose calls and event registrations stay pending until the test settles
// them, so that races can be played out in a chosen order.
import type { LauncherApi, Unsubscribe } from "../api";

export interface PendingCall {
  op: string;
  args: unknown[];
  resolve(value: unknown): Promise<void>;
  reject(reason: unknown): Promise<void>;
}

export interface Subscription {
  op: string;
  callback: (payload: unknown) => void;
  registered: boolean;
  ended: boolean;
  register(): Promise<void>;
  fail(reason: unknown): Promise<void>;
  emit(payload: unknown): void;
}

const SUBSCRIPTIONS = ["onGameStatus", "onCheckout", "onInstall", "onLauncherUpdate"] as const;
const CALLS = [
  "restoreSession", "signIn", "signOut", "library", "chooseDirectory", "setInstallDir", "launch",
  "shop", "startCheckout", "checkoutStatus", "purchases", "subscriptions", "manageBilling",
  "manageStoreSubscription", "launcherUpdate", "installGame", "gameAvailable",
] as const;

// Lets promise callbacks run, then lets React apply what they set.
export async function flush() {
  const { act } = await import("@testing-library/react");
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

export class FakeApi {
  readonly log: string[] = [];
  readonly pending: PendingCall[] = [];
  readonly all: PendingCall[] = [];
  readonly subscriptions: Subscription[] = [];
  // Operations answered at once with a fixed value, instead of waiting for the test.
  readonly auto = new Map<string, unknown>();
  readonly api: LauncherApi;

  constructor() {
    const api: Record<string, unknown> = {};
    for (const op of CALLS) api[op] = (...args: unknown[]) => this.call(op, args);
    for (const op of SUBSCRIPTIONS) api[op] = (cb: (p: unknown) => void) => this.subscribe(op, cb);
    this.api = api as unknown as LauncherApi;
  }

  private call(op: string, args: unknown[]): Promise<unknown> {
    this.log.push(op);
    if (this.auto.has(op)) return Promise.resolve(this.auto.get(op));
    return new Promise((res, rej) => {
      const entry: PendingCall = {
        op,
        args,
        resolve: async (v) => {
          this.pending.splice(this.pending.indexOf(entry), 1);
          res(v);
          await flush();
        },
        reject: async (r) => {
          this.pending.splice(this.pending.indexOf(entry), 1);
          rej(r);
          await flush();
        },
      };
      this.pending.push(entry);
      this.all.push(entry);
    });
  }

  private subscribe(op: string, callback: (p: unknown) => void): Promise<Unsubscribe> {
    this.log.push(op);
    return new Promise((res, rej) => {
      const sub: Subscription = {
        op,
        callback,
        registered: false,
        ended: false,
        register: async () => {
          sub.registered = true;
          res(() => {
            sub.ended = true;
          });
          await flush();
        },
        fail: async (reason) => {
          rej(reason);
          await flush();
        },
        emit: (payload) => {
          if (sub.registered && !sub.ended) callback(payload);
        },
      };
      this.subscriptions.push(sub);
    });
  }

  // The oldest unsettled call of an operation.
  next(op: string): PendingCall {
    const found = this.pending.find((c) => c.op === op);
    if (!found) throw new Error(`no pending ${op} call; log: ${this.log.join(", ")}`);
    return found;
  }

  count(op: string): number {
    return this.log.filter((o) => o === op).length;
  }

  async registerAll() {
    for (const s of this.subscriptions) if (!s.registered && !s.ended) await s.register();
  }

  // Delivers a payload to every live subscription of an operation, as the launcher would.
  async emit(op: string, payload: unknown) {
    const { act } = await import("@testing-library/react");
    await act(async () => {
      for (const s of this.subscriptions) if (s.op === op) s.emit(payload);
    });
  }

  live(op?: string): Subscription[] {
    return this.subscriptions.filter((s) => (op === undefined || s.op === op) && !s.ended);
  }
}
