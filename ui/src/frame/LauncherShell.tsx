import "./LauncherShell.css";
import { useState } from "react";
import type { Identity, LauncherApi } from "../api/api";
import { ComingSoonHero } from "./ComingSoonHero";
import { COMING_SOON_GAMES, findComingSoonGame } from "../shared/comingSoon";
import { errorText } from "../shared/format";
import { useCheckout } from "../checkout/useCheckout";
import { useInstalls } from "../play/useInstalls";
import { useLibrary } from "./useLibrary";
import { useShop } from "../shop/useShop";
import { RailGame } from "./RailGame";
import { SHELL_VIEWS } from "./views";
import { Wordmark } from "../shared/Wordmark";

export type Tab = "play" | "shop" | "account";

// The catalogue's one game, selected when the shell opens.
export const CATALOG_GAME_ID = "quenthara";

const TABS: ReadonlyArray<{ id: Tab; label: string }> = [
  { id: "play", label: "Play" },
  { id: "shop", label: "Shop" },
  { id: "account", label: "Account" },
];

interface Props {
  api: LauncherApi;
  account: Identity;
  // Called once the launcher has signed out; with the failure's text when signing out failed.
  onSignedOut: (error?: string) => void;
}

function firstCharacter(text: string): string {
  return Array.from(text)[0] ?? "";
}

export function avatarLetter(account: Identity): string {
  const source = [account.display_name, account.email ?? ""].find((t) => t !== "") ?? "?";
  return firstCharacter(source).toUpperCase();
}

export function LauncherShell({ api, account, onSignedOut }: Props) {
  const [selectedGameId, setSelectedGameId] = useState(CATALOG_GAME_ID);
  const [tab, setTab] = useState<Tab>("play");
  const [menuOpen, setMenuOpen] = useState(false);
  // The hooks' order is the order of the calls: library, shop, then the event subscriptions.
  const library = useLibrary(api);
  const shop = useShop(api, selectedGameId, tab);
  const checkout = useCheckout(api, selectedGameId, shop.reload);
  const installs = useInstalls(api, library.reload);

  const signOut = () => {
    setMenuOpen(false);
    api.signOut().then(
      () => onSignedOut(),
      (reason: unknown) => onSignedOut(errorText(reason)),
    );
  };

  const upcoming = findComingSoonGame(selectedGameId);
  const selected = library.entries.find((entry) => entry.id === selectedGameId);
  const name = account.display_name !== "" ? account.display_name : "Your account";
  const email = account.email ?? "";

  const { PlayView, ShopView, AccountView, CheckoutBanner } = SHELL_VIEWS;

  let view = null;
  if (upcoming !== undefined) view = <ComingSoonHero game={upcoming} />;
  else if (selected !== undefined) {
    if (tab === "play" && PlayView)
      view = <PlayView api={api} game={selected} refresh={library.reload} installs={installs} />;
    else if (tab === "shop" && ShopView)
      view = (
        <ShopView
          api={api}
          game={selected}
          shop={shop.shop}
          failed={shop.failed}
          onRetry={shop.reload}
          onStarted={checkout.start}
        />
      );
    else if (tab === "account" && AccountView)
      view = <AccountView api={api} account={account} catalog={shop.shop?.products ?? []} gameName={selected.name} />;
  }

  return (
    <div className="shell">
      <aside className="rail" aria-label="Games">
        <Wordmark />
        {/* Filled once the library is known, library and upcoming titles at once, so that
            nothing in it moves after it is painted. */}
        <nav>
          {library.known &&
            library.entries.map((entry) => (
              <RailGame
                key={entry.id}
                id={entry.id}
                name={entry.name}
                selected={entry.id === selectedGameId}
                running={entry.running}
                onSelect={setSelectedGameId}
              />
            ))}
          {library.known &&
            COMING_SOON_GAMES.map((game) => (
              <RailGame
                key={game.id}
                id={game.id}
                name={game.name}
                selected={game.id === selectedGameId}
                soon
                onSelect={setSelectedGameId}
              />
            ))}
        </nav>
      </aside>
      <section className="main">
        <header className="topbar">
          <div role="tablist" aria-label="Sections" hidden={upcoming !== undefined}>
            {TABS.map((t) => (
              <button
                key={t.id}
                type="button"
                role="tab"
                className="tab"
                aria-selected={tab === t.id}
                onClick={() => setTab(t.id)}
              >
                {t.label}
              </button>
            ))}
          </div>
          <div className="account">
            <button
              type="button"
              className="account-btn"
              aria-label="Account menu"
              aria-expanded={menuOpen}
              onClick={() => setMenuOpen((open) => !open)}
            >
              <span className="avatar" aria-hidden="true">
                {avatarLetter(account)}
              </span>
              <span>{name}</span>
            </button>
            {menuOpen && (
              <div role="menu" className="menu">
                {email !== "" && <p className="menu-email">{email}</p>}
                <button type="button" role="menuitem" onClick={signOut}>
                  Sign out
                </button>
              </div>
            )}
          </div>
        </header>
        {checkout.checkout !== null && CheckoutBanner && (
          <CheckoutBanner
            checkout={checkout.checkout}
            gameName={selected?.name ?? "the game"}
            onDismiss={checkout.dismiss}
          />
        )}
        <div className="content">{view}</div>
      </section>
    </div>
  );
}
