// The page over a stand-in launcher, for pictures of its screens. The scene comes from the
// query: ?scene=signin | shell | soon | menu | note | cover.
import "../../src/styles.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import type { LauncherApi, LibraryEntry, UpdatePhase } from "../../src/api";
import { App } from "../../src/App";

const scene = new URLSearchParams(location.search).get("scene") ?? "signin";
const signedIn = scene !== "signin" && scene !== "cover";

const library: LibraryEntry[] = [
  {
    id: "quenthara",
    name: "Quenthara",
    installed: true,
    install_dir: "/home/pilot/Games/Quenthara",
    running: true,
    installed_version: "1.4.0",
    installed_build: 140,
    channel: "live",
  },
];

const update: UpdatePhase | null =
  scene === "note" ? { phase: "waiting", version: "0.1.9" } : scene === "cover" ? { phase: "installing", version: "0.1.9" } : null;

const never = () => new Promise<never>(() => {});
const ended = async () => () => {};

const api: LauncherApi = {
  restoreSession: async () =>
    signedIn ? { subject: "u-1", display_name: "Mira Okonkwo", email: "mira@example.com" } : null,
  signIn: never,
  signOut: async () => null,
  library: async () => library,
  chooseDirectory: async () => null,
  setInstallDir: async () => true,
  launch: async () => null,
  shop: async (game) => ({ game, ownership_known: true, products: [], store: null }),
  startCheckout: never,
  checkoutStatus: never,
  purchases: async () => [],
  subscriptions: async () => [],
  manageBilling: async () => null,
  manageStoreSubscription: async () => null,
  onGameStatus: ended,
  onCheckout: ended,
  launcherUpdate: async () => update,
  installGame: never,
  gameAvailable: async () => null,
  onInstall: ended,
  onLauncherUpdate: ended,
};

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App api={api} />
  </StrictMode>,
);
