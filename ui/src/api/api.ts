// The page's one way to reach the launcher: commands, events and the folder picker,
// built once at start over the shell's page-side modules.

import * as v from "valibot";
import {
  AvailableBuildSchema,
  CheckoutEventSchema,
  CheckoutRecordSchema,
  GameStatusSchema,
  IdentitySchema,
  InstallProgressSchema,
  LibraryEntrySchema,
  PurchasesSchema,
  ShopSchema,
  SubscriptionsSchema,
  UpdatePhaseSchema,
  type AvailableBuild,
  type CheckoutEvent,
  type CheckoutRecord,
  type GameStatus,
  type Identity,
  type InstallProgress,
  type LibraryEntry,
  type PurchaseRecord,
  type Shop,
  type SubscriptionRecord,
  type UpdatePhase,
} from "./records";

export type {
  AvailableBuild,
  CheckoutEvent,
  CheckoutRecord,
  GameStatus,
  Identity,
  InstallProgress,
  LibraryEntry,
  Owned,
  PurchaseRecord,
  Shelf,
  Shop,
  ShopProduct,
  StoreCategory,
  StoreEntry,
  Storefront,
  SubscriptionRecord,
  UpdatePhase,
} from "./records";

// The pay service's records reach the page as the service wrote them. One that cannot be read
// fails as the launcher fails a pay-service reply it cannot read itself, so the view shows it as
// it shows its other load failures.
const PAY_SERVICE_COMMANDS: ReadonlySet<string> = new Set(["checkout_status", "purchases", "subscriptions"]);
const STORE_UNAVAILABLE = "The store is unavailable right now. Try again in a moment.";

// The one failure of a command whose reply is not of the shape the page reads (records.ts).
export class UnreadableReply extends Error {
  constructor(readonly command: string) {
    super(PAY_SERVICE_COMMANDS.has(command) ? STORE_UNAVAILABLE : "Something went wrong.");
    this.name = "UnreadableReply";
  }
}

export type Unsubscribe = () => void;

export interface LauncherApi {
  restoreSession(): Promise<Identity | null>;
  signIn(): Promise<Identity>;
  signOut(): Promise<null>;
  // The configured identity provider's address (its issuer URL).
  issuer(): Promise<string>;
  library(): Promise<LibraryEntry[]>;
  chooseDirectory(title: string): Promise<string | null>;
  setInstallDir(game: string, dir: string): Promise<boolean>;
  launch(game: string): Promise<null>;
  shop(game: string): Promise<Shop>;
  startCheckout(game: string, productId: string): Promise<string>;
  checkoutStatus(id: string): Promise<CheckoutRecord>;
  purchases(): Promise<PurchaseRecord[]>;
  subscriptions(): Promise<SubscriptionRecord[]>;
  manageBilling(): Promise<null>;
  manageStoreSubscription(rail: string): Promise<null>;
  onGameStatus(callback: (status: GameStatus) => void): Promise<Unsubscribe>;
  onCheckout(callback: (event: CheckoutEvent) => void): Promise<Unsubscribe>;
  launcherUpdate(): Promise<UpdatePhase | null>;
  installGame(game: string): Promise<null>;
  gameAvailable(game: string): Promise<AvailableBuild | null>;
  onInstall(callback: (progress: InstallProgress) => void): Promise<Unsubscribe>;
  // null: the announced update failed and is withdrawn.
  onLauncherUpdate(callback: (phase: UpdatePhase | null) => void): Promise<Unsubscribe>;
}

// What the page uses of the shell's page-side modules.
export type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
export type Listen = (event: string, handler: (event: { payload: unknown }) => void) => Promise<Unsubscribe>;
export interface OpenOptions {
  directory: boolean;
  multiple: boolean;
  title: string;
}
export type Open = (options: OpenOptions) => Promise<string | string[] | null>;

export interface ShellModules {
  loadCore(): Promise<{ invoke: Invoke }>;
  loadEvent(): Promise<{ listen: Listen }>;
  loadDialog(): Promise<{ open: Open }>;
}

export async function createLauncherApi(modules: ShellModules): Promise<LauncherApi> {
  // One after the other: events and the dialog build on command invocation.
  const { invoke } = await modules.loadCore();
  const { listen } = await modules.loadEvent();
  const { open } = await modules.loadDialog();
  return buildLauncherApi(invoke, listen, open);
}

// Commands whose reply the page does not read resolve to null, whatever the launcher sent.
const NOTHING = v.pipe(
  v.unknown(),
  v.transform(() => null),
);

export function buildLauncherApi(invoke: Invoke, listen: Listen, open: Open): LauncherApi {
  const call = async <S extends v.GenericSchema>(
    cmd: string,
    schema: S,
    args: Record<string, unknown> = {},
  ): Promise<v.InferOutput<S>> => {
    const read = v.safeParse(schema, await invoke(cmd, args));
    if (!read.success) throw new UnreadableReply(cmd);
    return read.output;
  };
  // An event payload of another shape has no caller to fail: it is dropped.
  const subscribe = <S extends v.GenericSchema>(
    event: string,
    schema: S,
    callback: (payload: v.InferOutput<S>) => void,
  ) =>
    listen(event, (e) => {
      const read = v.safeParse(schema, e.payload);
      if (read.success) callback(read.output);
    });

  return {
    restoreSession: () => call("restore_session", v.nullable(IdentitySchema)),
    signIn: () => call("sign_in", IdentitySchema),
    signOut: () => call("sign_out", NOTHING),
    issuer: () => call("issuer", v.string()),
    library: () => call("library", v.array(LibraryEntrySchema)),
    chooseDirectory: async (title) => {
      const chosen = await open({ directory: true, multiple: false, title });
      return typeof chosen === "string" ? chosen : null;
    },
    setInstallDir: (game, dir) => call("set_install_dir", v.boolean(), { game, dir }),
    launch: (game) => call("launch", NOTHING, { game }),
    shop: (game) => call("shop", ShopSchema, { game }),
    startCheckout: (game, productId) => call("start_checkout", v.string(), { game, productId }),
    checkoutStatus: (id) => call("checkout_status", CheckoutRecordSchema, { id }),
    purchases: async () => (await call("purchases", PurchasesSchema)).purchases,
    subscriptions: async () => (await call("subscriptions", SubscriptionsSchema)).subscriptions,
    manageBilling: () => call("manage_billing", NOTHING),
    manageStoreSubscription: (rail) => call("manage_store_subscription", NOTHING, { rail }),
    onGameStatus: (callback) => subscribe("game-status", GameStatusSchema, callback),
    onCheckout: async (callback) => {
      const endOpened = await subscribe("checkout-opened", CheckoutEventSchema, callback);
      let endFinished: Unsubscribe;
      try {
        endFinished = await subscribe("checkout-finished", CheckoutEventSchema, callback);
      } catch (reason) {
        // Nobody could end the first subscription once this one rejects.
        endOpened();
        throw reason;
      }
      return () => {
        endOpened();
        endFinished();
      };
    },
    launcherUpdate: () => call("launcher_update", v.nullable(UpdatePhaseSchema)),
    installGame: (game) => call("install_game", NOTHING, { game }),
    gameAvailable: (game) => call("game_available", v.nullable(AvailableBuildSchema), { game }),
    onInstall: (callback) => subscribe("game-install", InstallProgressSchema, callback),
    onLauncherUpdate: (callback) => subscribe("launcher-update", v.nullable(UpdatePhaseSchema), callback),
  };
}
