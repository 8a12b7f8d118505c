import { useCallback, useEffect, useRef, useState } from "react";
import type { CheckoutEvent, GameStatus, Identity, LauncherApi, LibraryEntry, Shop } from "./api";
import { ComingSoonHero } from "./ComingSoonHero";
import { comingSoonGames, findComingSoonGame } from "./comingSoon";
import { errorText } from "./format";
import { type CheckoutBannerState, shellViews } from "./views";
import { Wordmark } from "./Wordmark";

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

function endWhenRegistered(subscription: Promise<() => void>) {
  subscription.then(
    (end) => end(),
    () => {},
  );
}

export function LauncherShell({ api, account, onSignedOut }: Props) {
  const [libraryEntries, setLibraryEntries] = useState<LibraryEntry[]>([]);
  const [selectedGameId, setSelectedGameId] = useState(CATALOG_GAME_ID);
  const [tab, setTab] = useState<Tab>("play");
  const [menuOpen, setMenuOpen] = useState(false);
  const [shop, setShop] = useState<Shop | null>(null);
  const [shopFailed, setShopFailed] = useState(false);
  const [checkout, setCheckoutState] = useState<CheckoutBannerState | null>(null);
  const latestCheckout = useRef<CheckoutBannerState | null>(null);

  // Running states reported by game-status events, numbered in arrival order, so that a
  // library reply read before an event cannot bring back the state the event replaced.
  const statusCount = useRef(0);
  const lastStatus = useRef(new Map<string, { running: boolean; count: number }>());
  // Only the newest shop call's outcome is applied.
  const shopCalls = useRef(0);
  const libraryStarted = useRef(false);
  const lastShopLoad = useRef("");

  const setCheckout = useCallback((value: CheckoutBannerState | null) => {
    latestCheckout.current = value;
    setCheckoutState(value);
  }, []);

  const reloadLibrary = useCallback((): Promise<LibraryEntry[]> => {
    const since = statusCount.current;
    return api.library().then((entries) => {
      const current = entries.map((entry) => {
        const seen = lastStatus.current.get(entry.id);
        return seen !== undefined && seen.count > since ? { ...entry, running: seen.running } : entry;
      });
      setLibraryEntries(current);
      return current;
    });
  }, [api]);

  const loadShop = useCallback((): Promise<void> => {
    if (findComingSoonGame(selectedGameId) !== undefined) return Promise.resolve();
    const call = ++shopCalls.current;
    return api.shop(selectedGameId).then(
      (reply) => {
        if (call !== shopCalls.current) return;
        setShop(reply);
        setShopFailed(false);
      },
      () => {
        if (call !== shopCalls.current) return;
        setShop(null);
        setShopFailed(true);
      },
    );
  }, [api, selectedGameId]);

  useEffect(() => {
    if (libraryStarted.current) return;
    libraryStarted.current = true;
    reloadLibrary().catch(() => {});
  }, [reloadLibrary]);

  useEffect(() => {
    // Effects may run twice for one change in development; load once per change.
    const key = `${tab}\u0000${selectedGameId}`;
    if (lastShopLoad.current === key) return;
    lastShopLoad.current = key;
    void loadShop();
  }, [tab, selectedGameId, loadShop]);

  useEffect(() => {
    let active = true;
    const subscription = api.onGameStatus((status: GameStatus) => {
      if (!active) return;
      statusCount.current += 1;
      lastStatus.current.set(status.game, { running: status.running, count: statusCount.current });
      setLibraryEntries((entries) =>
        entries.some((e) => e.id === status.game)
          ? entries.map((e) => (e.id === status.game ? { ...e, running: status.running } : e))
          : entries,
      );
    });
    return () => {
      active = false;
      endWhenRegistered(subscription);
    };
  }, [api]);

  useEffect(() => {
    let active = true;
    const subscription = api.onCheckout((event: CheckoutEvent) => {
      if (!active) return;
      // The checkout banner's follower reads the event with latestCheckout, setCheckout and
      // the current loadShop; until it is part of the page the event changes nothing.
      void event;
    });
    return () => {
      active = false;
      endWhenRegistered(subscription);
    };
  }, [api, selectedGameId]);

  const signOut = () => {
    setMenuOpen(false);
    api.signOut().then(
      () => onSignedOut(),
      (reason: unknown) => onSignedOut(errorText(reason)),
    );
  };

  const upcoming = findComingSoonGame(selectedGameId);
  const selected = libraryEntries.find((entry) => entry.id === selectedGameId);
  const name = account.display_name !== "" ? account.display_name : "Your account";
  const email = account.email ?? "";

  const { PlayView, ShopView, AccountView, CheckoutBanner } = shellViews;
  const onStarted = (checkoutId: string) => setCheckout({ id: checkoutId, phase: "waiting" });
  const onDismiss = () => setCheckout(null);

  let view = null;
  if (upcoming !== undefined) view = <ComingSoonHero game={upcoming} />;
  else if (selected !== undefined) {
    if (tab === "play" && PlayView) view = <PlayView api={api} game={selected} refresh={reloadLibrary} />;
    else if (tab === "shop" && ShopView)
      view = (
        <ShopView api={api} game={selected} shop={shop} failed={shopFailed} onRetry={loadShop} onStarted={onStarted} />
      );
    else if (tab === "account" && AccountView)
      view = <AccountView api={api} account={account} catalog={shop?.products ?? []} gameName={selected.name} />;
  }

  return (
    <div className="shell">
      <aside className="rail" aria-label="Games">
        <Wordmark />
        <nav>
          {libraryEntries.map((entry) => (
            <button
              key={entry.id}
              type="button"
              className={entry.id === selectedGameId ? "rail-game on" : "rail-game"}
              aria-current={entry.id === selectedGameId}
              onClick={() => setSelectedGameId(entry.id)}
            >
              <span className={`rail-icon icon-${entry.id}`} aria-hidden="true" />
              <span>{entry.name}</span>
              {entry.running && <span className="dot" aria-hidden="true" title="Running" />}
            </button>
          ))}
          {comingSoonGames.map((game) => (
            <button
              key={game.id}
              type="button"
              className={game.id === selectedGameId ? "rail-game soon on" : "rail-game soon"}
              aria-current={game.id === selectedGameId}
              onClick={() => setSelectedGameId(game.id)}
            >
              <span className={`rail-icon icon-${game.id}`} aria-hidden="true" />
              <span className="rail-name">
                {game.name}
                <span className="rail-soon">Coming soon</span>
              </span>
            </button>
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
        {checkout !== null && CheckoutBanner && (
          <CheckoutBanner checkout={checkout} gameName={selected?.name ?? "the game"} onDismiss={onDismiss} />
        )}
        <div className="content">
          {view}
        </div>
      </section>
    </div>
  );
}
