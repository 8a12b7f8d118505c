// The one stand-in launcher, for the tests and for the preview pictures. Its calls and event
// registrations stay pending until the test settles them, so that races can be played out in a
// chosen order; operations in `auto` are answered at once with a fixed value instead, and with
// `registerAtOnce` every event subscription registers as soon as it is asked for.
import { act } from "react";
import type { LauncherApi, Unsubscribe } from "../api/api";

type Op = keyof LauncherApi;
type SubscriptionOp = "onGameStatus" | "onCheckout" | "onInstall" | "onLauncherUpdate";
type CallOp = Exclude<Op, SubscriptionOp>;
type Reply<K extends CallOp> = Awaited<ReturnType<LauncherApi[K]>>;
type Payload<K extends SubscriptionOp> = Parameters<Parameters<LauncherApi[K]>[0]>[0];

export interface PendingCall {
  op: Op;
  args: unknown[];
  resolve(value: unknown): Promise<void>;
  reject(reason: unknown): Promise<void>;
}

export interface Subscription {
  op: Op;
  callback: (payload: unknown) => void;
  registered: boolean;
  ended: boolean;
  register(): Promise<void>;
  fail(reason: unknown): Promise<void>;
  emit(payload: unknown): void;
}

// Lets promise callbacks run, then lets React apply what they set.
export async function flush() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

export class FakeApi {
  readonly log: Op[] = [];
  readonly pending: PendingCall[] = [];
  readonly all: PendingCall[] = [];
  readonly subscriptions: Subscription[] = [];
  // Operations answered at once with a fixed value, instead of waiting for the test.
  readonly auto = new Map<CallOp, unknown>();

  constructor(private readonly registerAtOnce = false) {}

  // Sets the value an operation answers with at once.
  answer<K extends CallOp>(op: K, value: Reply<K>): this {
    this.auto.set(op, value);
    return this;
  }

  readonly api = {
    restoreSession: () => this.call("restoreSession", []),
    signIn: () => this.call("signIn", []),
    signOut: () => this.call("signOut", []),
    issuer: () => this.call("issuer", []),
    library: () => this.call("library", []),
    chooseDirectory: (title) => this.call("chooseDirectory", [title]),
    setInstallDir: (game, dir) => this.call("setInstallDir", [game, dir]),
    launch: (game) => this.call("launch", [game]),
    shop: (game) => this.call("shop", [game]),
    startCheckout: (game, productId) => this.call("startCheckout", [game, productId]),
    checkoutStatus: (id) => this.call("checkoutStatus", [id]),
    purchases: () => this.call("purchases", []),
    subscriptions: () => this.call("subscriptions", []),
    manageBilling: () => this.call("manageBilling", []),
    manageStoreSubscription: (rail) => this.call("manageStoreSubscription", [rail]),
    onGameStatus: (callback) => this.subscribe("onGameStatus", callback),
    onCheckout: (callback) => this.subscribe("onCheckout", callback),
    launcherUpdate: () => this.call("launcherUpdate", []),
    installGame: (game) => this.call("installGame", [game]),
    gameAvailable: (game) => this.call("gameAvailable", [game]),
    onInstall: (callback) => this.subscribe("onInstall", callback),
    onLauncherUpdate: (callback) => this.subscribe("onLauncherUpdate", callback),
  } satisfies LauncherApi;

  private call<K extends CallOp>(op: K, args: unknown[]): Promise<Reply<K>> {
    this.log.push(op);
    if (this.auto.has(op)) return Promise.resolve(this.auto.get(op) as Reply<K>);
    return new Promise((res, rej) => {
      const entry: PendingCall = {
        op,
        args,
        resolve: async (v) => {
          this.pending.splice(this.pending.indexOf(entry), 1);
          res(v as Reply<K>);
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

  private subscribe<K extends SubscriptionOp>(op: K, callback: (payload: Payload<K>) => void): Promise<Unsubscribe> {
    this.log.push(op);
    return new Promise((res, rej) => {
      const end = () => {
        sub.ended = true;
      };
      const sub: Subscription = {
        op,
        callback: callback as (payload: unknown) => void,
        registered: false,
        ended: false,
        register: async () => {
          sub.registered = true;
          res(end);
          await flush();
        },
        fail: async (reason) => {
          rej(reason);
          await flush();
        },
        emit: (payload) => {
          if (sub.registered && !sub.ended) sub.callback(payload);
        },
      };
      this.subscriptions.push(sub);
      if (this.registerAtOnce) {
        sub.registered = true;
        res(end);
      }
    });
  }

  // The oldest unsettled call of an operation.
  next(op: CallOp): PendingCall {
    const found = this.pending.find((c) => c.op === op);
    if (!found) throw new Error(`no pending ${op} call; log: ${this.log.join(", ")}`);
    return found;
  }

  count(op: Op): number {
    return this.log.filter((o) => o === op).length;
  }

  async registerAll() {
    for (const s of this.subscriptions) if (!s.registered && !s.ended) await s.register();
  }

  // Delivers a payload to every live subscription of an operation, as the launcher would.
  async emit(op: SubscriptionOp, payload: unknown) {
    await act(async () => {
      for (const s of this.subscriptions) if (s.op === op) s.emit(payload);
    });
  }

  live(op?: SubscriptionOp): Subscription[] {
    return this.subscriptions.filter((s) => (op === undefined || s.op === op) && !s.ended);
  }
}
