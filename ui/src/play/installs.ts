// The game installs this page has asked for, kept by the launcher shell for as long as the
// player is signed in, so that a Play view made while an install runs shows its bar and
// learns when it ends, whichever view started it.
import type { InstallProgress, LauncherApi } from "../api/api";
import { errorText } from "../shared/format";

export interface InstallBar {
  done: number;
  total: number;
}

export interface InstallSnapshot {
  // The bar to show, or null when no install of the game is under way.
  progress: InstallBar | null;
  // The outcome of the install this page started and that is still under way: the failure's
  // text, or null once the install and the library reload after it have succeeded.
  outcome: Promise<string | null> | null;
}

const IDLE: InstallSnapshot = { progress: null, outcome: null };

interface GameInstall {
  snapshot: InstallSnapshot;
  // Whether payloads are taken. After an install ends only a payload with done_bytes 0 (the
  // first of every install) is taken, so a late one cannot bring the finished bar back.
  taking: boolean;
}

export class InstallTracker {
  private readonly games = new Map<string, GameInstall>();
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly api: LauncherApi,
    private readonly refresh: () => Promise<unknown>,
  ) {}

  snapshot(game: string): InstallSnapshot {
    return this.games.get(game)?.snapshot ?? IDLE;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  // A game-install payload, as the launcher sent it.
  receive(payload: InstallProgress) {
    const install = this.entry(payload.game);
    if (!install.taking && payload.done_bytes !== 0) return;
    install.taking = true;
    this.set(install, { ...install.snapshot, progress: { done: payload.done_bytes, total: payload.total_bytes } });
    // An install this page did not start (the page was loaded while it ran) ends with its
    // last report; the library then shows what it left.
    if (install.snapshot.outcome === null && payload.done_bytes >= payload.total_bytes) {
      const ended = () => this.finish(install);
      this.refresh().then(ended, ended);
    }
  }

  // Installs or updates the game, then reloads the library; resolves with the failure's text,
  // or null. While an install of the game started here is under way, asking again joins it.
  install(game: string): Promise<string | null> {
    const install = this.entry(game);
    if (install.snapshot.outcome !== null) return install.snapshot.outcome;
    const outcome = this.api
      .installGame(game)
      .then(() => this.refresh())
      .then(
        () => null,
        (reason: unknown) => errorText(reason),
      )
      .then((text) => {
        this.finish(install);
        return text;
      });
    install.taking = true;
    this.set(install, { progress: { done: 0, total: 0 }, outcome });
    return outcome;
  }

  private entry(game: string): GameInstall {
    let install = this.games.get(game);
    if (install === undefined) {
      install = { snapshot: IDLE, taking: true };
      this.games.set(game, install);
    }
    return install;
  }

  private finish(install: GameInstall) {
    install.taking = false;
    this.set(install, IDLE);
  }

  private set(install: GameInstall, snapshot: InstallSnapshot) {
    install.snapshot = snapshot;
    for (const listener of [...this.listeners]) listener();
  }
}
