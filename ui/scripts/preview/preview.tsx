// The page over the tests' stand-in launcher, for pictures of its screens. The scene comes from
// the query: ?scene=signin | signin-error | shell | soon | menu | note | cover | banner-{phase} | shop | account |
// ingame (the last three with a shop, purchases and subscriptions; the pictures script opens their
// tab), or one of the Play view's rows: play-install | play-preparing | play-installing |
// play-current | play-update | play-running | play-error. Calls the scene does not answer (signing
// in, checkouts, installs) stay pending.
import "../../src/base.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import type { CheckoutEvent, LibraryEntry } from "../../src/api/api";
import { App } from "../../src/frame/App";
import { FakeApi } from "../../src/test/fakeApi";
import { PREVIEW_PURCHASES, PREVIEW_SHOP, PREVIEW_SUBSCRIPTIONS } from "./storeData";
import { storefront } from "./storefront";

const SCENE = new URLSearchParams(location.search).get("scene") ?? "signin";
const SIGNED_IN = !SCENE.startsWith("signin") && SCENE !== "cover";
const STORE_SCENE = SCENE === "shop" || SCENE === "account" || SCENE === "ingame";
const UPDATE_PHASES = {
  note: { phase: "waiting", version: "0.1.9" },
  cover: { phase: "installing", version: "0.1.9" },
} as const;

const INSTALLED: LibraryEntry = {
  id: "quenthara",
  name: "Quenthara",
  installed: true,
  unfinished: false,
  install_dir: "/home/pilot/.local/share/NUVREK/Games/Quenthara",
  running: false,
  installed_version: "1.4.0",
  installed_build: 140,
  channel: "live",
};
const NOT_INSTALLED: LibraryEntry = {
  ...INSTALLED,
  installed: false,
  install_dir: null,
  installed_version: null,
  installed_build: null,
};
const GAME: LibraryEntry = ["play-install", "play-preparing", "play-error"].includes(SCENE)
  ? NOT_INSTALLED
  : ["play-current", "play-update", "play-installing"].includes(SCENE)
    ? INSTALLED
    : { ...INSTALLED, running: true };

const fake = new FakeApi(true)
  .answer(
    "restoreSession",
    SIGNED_IN ? { subject: "u-1", display_name: "Mira Okonkwo", email: "mira@example.com" } : null,
  )
  .answer("signOut", null)
  .answer("issuer", "https://id.nuvrek.com/realms/nuvrek")
  .answer("library", [GAME])
  .answer("chooseDirectory", null)
  .answer("setInstallDir", true)
  .answer("launch", null)
  .answer(
    "shop",
    SCENE === "ingame"
      ? { ...PREVIEW_SHOP, store: storefront }
      : STORE_SCENE
        ? PREVIEW_SHOP
        : { game: "quenthara", ownership_known: true, products: [], store: null },
  )
  .answer("purchases", STORE_SCENE ? PREVIEW_PURCHASES : [])
  .answer("subscriptions", STORE_SCENE ? PREVIEW_SUBSCRIPTIONS : [])
  .answer("manageBilling", null)
  .answer("manageStoreSubscription", null)
  .answer("launcherUpdate", SCENE === "note" || SCENE === "cover" ? UPDATE_PHASES[SCENE] : null)
  .answer(
    "gameAvailable",
    SCENE === "play-current" ? { version: "1.4.0", build: 140 } : { version: "1.4.3", build: 151 },
  );
if (SCENE === "signin-error")
  fake.api.signIn = () => Promise.reject("Couldn't open your browser. Open it yourself, then press Sign in again.");
if (SCENE === "play-error")
  fake.api.installGame = () =>
    Promise.reject("Couldn't write to the install folder: No space left on device (os error 28)");
if (SCENE === "play-installing") {
  // An update under way, 49% of the way, reported once the shell listens.
  const listening = setInterval(() => {
    if (document.querySelector(".play-row") === null || fake.live("onInstall").length === 0) return;
    clearInterval(listening);
    for (const s of fake.live("onInstall"))
      s.emit({ game: "quenthara", done_bytes: 1_234_567_890, total_bytes: 2_500_000_000 });
  }, 20);
}

// banner-{phase}: the launcher reports a checkout window and, past "waiting", its end; the
// status poll answers the phase ("confirming": the poll's call stays pending).
const BANNER_PHASE = SCENE.startsWith("banner-") ? SCENE.slice("banner-".length) : null;
if (BANNER_PHASE !== null) {
  if (BANNER_PHASE !== "confirming") fake.answer("checkoutStatus", { status: BANNER_PHASE });
  const send = (outcome: CheckoutEvent["outcome"]) => {
    for (const s of fake.live("onCheckout")) s.emit({ checkout_session_id: "cs_test_a1B2", outcome });
  };
  // Once the shell is up and listening.
  const waiting = setInterval(() => {
    if (document.querySelector(".shell") === null || fake.live("onCheckout").length === 0) return;
    clearInterval(waiting);
    send("opened");
    if (BANNER_PHASE === "cancelled") send("cancelled");
    else if (BANNER_PHASE !== "waiting") send("complete");
  }, 20);
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App api={fake.api} />
  </StrictMode>,
);
