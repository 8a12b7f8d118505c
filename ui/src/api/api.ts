// The page's one way to reach the launcher: commands, events and the folder picker,
// built once at start over the shell's page-side modules.

export interface Identity {
  subject: string;
  display_name: string;
  email: string | null;
}

export interface LibraryEntry {
  id: string;
  name: string;
  installed: boolean;
  install_dir: string | null;
  running: boolean;
  installed_version: string | null;
  installed_build: number | null;
  channel: string;
}

export interface AvailableBuild {
  version: string;
  build: number | null;
}

export interface InstallProgress {
  game: string;
  done_bytes: number;
  total_bytes: number;
}

export interface Owned {
  until: number | null;
  rail: string | null;
  renews: boolean;
}

export interface ShopProduct {
  product_id: string;
  name: string;
  description: string | null;
  kind: string;
  unit_amount: number;
  interval: string | null;
  badge: string | null;
  ownable: boolean;
  owned: Owned | null;
}

export interface StoreCategory {
  key: string;
  label: string;
}

export interface Shelf {
  key: string;
  label: string;
  ends_at: number;
}

export interface StoreEntry {
  id: string;
  name: string;
  subtitle: string;
  category: string;
  category_label: string;
  kind: string;
  icon: string;
  ship_type: string;
  marks_price: number;
  credits_price: number;
  available: boolean;
  unavailable_reason: string;
  daily_limit: number;
  daily_remaining: number;
  ends_at: number;
}

export interface Storefront {
  pilot: { name: string } | null;
  marks_balance: number;
  shelves: Shelf[];
  categories: StoreCategory[];
  entries: StoreEntry[];
}

export interface Shop {
  game: string;
  ownership_known: boolean;
  products: ShopProduct[];
  store: Storefront | null;
}

export interface CheckoutEvent {
  checkout_session_id: string;
  outcome: "opened" | "complete" | "cancelled";
}

export interface CheckoutRecord {
  status: string;
  [key: string]: unknown;
}

export interface PurchaseRecord {
  id: string;
  product_id: string;
  created_at: number;
  status: string;
  [key: string]: unknown;
}

export interface SubscriptionRecord {
  id: string;
  product_id: string;
  current_period_end: number;
  cancel_at_period_end: boolean;
  [key: string]: unknown;
}

export interface GameStatus {
  game: string;
  running: boolean;
  exit_code: number | null;
}

export interface UpdatePhase {
  phase: "downloading" | "waiting" | "installing";
  version: string;
}

export type Unsubscribe = () => void;

export interface LauncherApi {
  restoreSession(): Promise<Identity | null>;
  signIn(): Promise<Identity>;
  signOut(): Promise<null>;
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
export type Listen = (
  event: string,
  handler: (event: { payload: unknown }) => void,
) => Promise<Unsubscribe>;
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

export function buildLauncherApi(invoke: Invoke, listen: Listen, open: Open): LauncherApi {
  const call = <T>(cmd: string, args: Record<string, unknown> = {}) => invoke(cmd, args) as Promise<T>;
  const subscribe = <T>(event: string, callback: (payload: T) => void) =>
    listen(event, (e) => callback(e.payload as T));

  return {
    restoreSession: () => call("restore_session"),
    signIn: () => call("sign_in"),
    signOut: () => call("sign_out"),
    library: () => call("library"),
    chooseDirectory: async (title) => {
      const chosen = await open({ directory: true, multiple: false, title });
      return typeof chosen === "string" ? chosen : null;
    },
    setInstallDir: (game, dir) => call("set_install_dir", { game, dir }),
    launch: (game) => call("launch", { game }),
    shop: (game) => call("shop", { game }),
    startCheckout: (game, productId) => call("start_checkout", { game, productId }),
    checkoutStatus: (id) => call("checkout_status", { id }),
    purchases: async () => (await call<{ purchases: PurchaseRecord[] }>("purchases")).purchases,
    subscriptions: async () =>
      (await call<{ subscriptions: SubscriptionRecord[] }>("subscriptions")).subscriptions,
    manageBilling: () => call("manage_billing"),
    manageStoreSubscription: (rail) => call("manage_store_subscription", { rail }),
    onGameStatus: (callback) => subscribe("game-status", callback),
    onCheckout: async (callback) => {
      const endOpened = await subscribe("checkout-opened", callback);
      let endFinished: Unsubscribe;
      try {
        endFinished = await subscribe("checkout-finished", callback);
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
    launcherUpdate: () => call("launcher_update"),
    installGame: (game) => call("install_game", { game }),
    gameAvailable: (game) => call("game_available", { game }),
    onInstall: (callback) => subscribe("game-install", callback),
    onLauncherUpdate: (callback) => subscribe("launcher-update", callback),
  };
}
