// The selected game's hero panel: install it or point the launcher at a copy, play it, update
// it, change its folder and follow an install, with the build line and the last failure below.
import "./PlayView.css";
import { useCallback, useEffect, useId, useRef, useState, useSyncExternalStore } from "react";
import type { AvailableBuild, LauncherApi, LibraryEntry } from "../api/api";
import { errorText, formatGigabytes } from "../shared/format";
import type { InstallTracker } from "./installs";

export interface PlayViewProps {
  api: LauncherApi;
  game: LibraryEntry;
  refresh: () => Promise<LibraryEntry[]>;
  // The shell's installs, by game: the bar and the end of an install outlive the view.
  installs: InstallTracker;
}

export type BuildStatus = "newer" | "current" | "unknown";

export function buildStatus(game: LibraryEntry, available: AvailableBuild): BuildStatus {
  if (available.build === null) return "unknown";
  if (game.installed_build === null) return "newer";
  return available.build > game.installed_build ? "newer" : "current";
}

function upperFirst(text: string): string {
  const [first = "", ...rest] = Array.from(text);
  return first.toUpperCase() + rest.join("");
}

const nonEmpty = (text: string | null): text is string => text !== null && text !== "";

export function buildLine(game: LibraryEntry, available: AvailableBuild | null): string {
  const installed =
    game.installed_build === null
      ? `Installed: ${nonEmpty(game.installed_version) ? game.installed_version : "version unknown"}`
      : `Installed: ${nonEmpty(game.installed_version) ? game.installed_version : "unknown version"} (build ${game.installed_build})`;
  if (available === null) return installed;
  const channel = game.channel === "" ? "Channel" : `${upperFirst(game.channel)} channel`;
  const offered = available.build === null ? "" : ` (build ${available.build})`;
  const ending = { newer: " · update available", current: " · up to date", unknown: "" }[buildStatus(game, available)];
  return `${installed} · ${channel}: ${available.version}${offered}${ending}`;
}

// done × 100 / total rounded half up, within 0 to 100; 0 without a total.
export function installPercent(done: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.max(0, Math.round((done * 100) / total)));
}

export function InstallProgressBar({ name, done, total }: { name: string; done: number; total: number }) {
  const pct = installPercent(done, total);
  return (
    <div className="install-progress">
      <div
        className="bar"
        role="progressbar"
        aria-label={`Installing ${name}`}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={pct}
      >
        <span style={{ width: `${pct}%` }} />
      </div>
      <p className="muted small">
        {total > 0
          ? `Installing\u2026 ${pct}% \u00b7 ${formatGigabytes(done)} of ${formatGigabytes(total)}`
          : "Preparing the download\u2026"}
      </p>
    </div>
  );
}

function useInstall(installs: InstallTracker, game: string) {
  const subscribe = useCallback((listener: () => void) => installs.subscribe(listener), [installs]);
  return useSyncExternalStore(subscribe, () => installs.snapshot(game));
}

export function PlayView({ api, game, refresh, installs }: PlayViewProps) {
  const [errorLine, setErrorLine] = useState<string | null>(null);
  const [launchPending, setLaunchPending] = useState(false);
  const [availableBuild, setAvailableBuild] = useState<AvailableBuild | null>(null);
  const { progress, outcome } = useInstall(installs, game.id);
  const folderTipId = useId();

  useEffect(() => {
    // Only the newest check's answer counts; one that arrives after a newer check started, or
    // after the view is gone, is dropped.
    let current = true;
    api.gameAvailable(game.id).then(
      (build) => current && setAvailableBuild(build),
      () => current && setAvailableBuild(null),
    );
    return () => {
      current = false;
    };
  }, [api, game.id, game.installed_build, game.installed_version]);

  // The game this view shows while it is mounted, null once it is gone.
  const shownGame = useRef<string | null>(null);
  useEffect(() => {
    shownGame.current = game.id;
    return () => {
      shownGame.current = null;
    };
  }, [game.id]);

  useEffect(() => {
    // However the install under way was started, its failure shows here when it ends (the
    // install is no longer under way by then, so this effect has been cleaned up).
    if (outcome === null) return;
    const id = game.id;
    outcome.then((text) => {
      if (shownGame.current === id && text !== null) setErrorLine(text);
    });
  }, [outcome, game.id]);

  const install = () => {
    setErrorLine(null);
    void installs.install(game.id);
  };

  const locate = async () => {
    setErrorLine(null);
    let dir: string | null;
    try {
      dir = await api.chooseDirectory(`Where is ${game.name} installed?`);
    } catch (reason) {
      // The picker refuses a folder it cannot hand over (a name that isn't UTF-8) with a
      // sentence that says why.
      setErrorLine(errorText(reason));
      return;
    }
    if (dir === null || dir === "") return;
    let found: boolean;
    try {
      found = await api.setInstallDir(game.id, dir);
    } catch (reason) {
      setErrorLine(errorText(reason));
      return;
    }
    try {
      await refresh();
    } catch (reason) {
      setErrorLine(errorText(reason));
      return;
    }
    if (!found) setErrorLine(`That folder doesn't contain ${game.name}.`);
  };

  const play = () => {
    setErrorLine(null);
    setLaunchPending(true);
    api.launch(game.id).then(
      () => setLaunchPending(false),
      (reason: unknown) => {
        setErrorLine(errorText(reason));
        setLaunchPending(false);
        // The launch failed on what the folder holds now (the game moved away, or its install did
        // not finish): the row shows that. A failed reload leaves the launch's text in place.
        refresh().catch(() => {});
      },
    );
  };

  const status = availableBuild !== null && game.installed ? buildStatus(game, availableBuild) : null;

  let action;
  if (progress !== null) action = <InstallProgressBar name={game.name} done={progress.done} total={progress.total} />;
  else if (game.installed && game.running)
    action = (
      <button type="button" className="btn primary play" disabled>
        Running
      </button>
    );
  else if (game.installed && game.unfinished)
    // An install that did not finish: the game's other files may be missing, so the install is
    // finished before the game can be played.
    action = (
      <button type="button" className="btn primary play" onClick={install}>
        Update
      </button>
    );
  else if (game.installed)
    action = (
      <>
        <button type="button" className="btn primary play" disabled={launchPending} onClick={play}>
          Play
        </button>
        {status === "newer" && (
          <button type="button" className="btn" onClick={install}>
            Update
          </button>
        )}
      </>
    );
  else
    action = (
      <div className="install-choice">
        <button type="button" className="btn primary play" onClick={install}>
          Install
        </button>
        <button type="button" className="link small" onClick={() => void locate()}>
          or locate game on your disk
        </button>
      </div>
    );

  return (
    <div className={`hero hero-${game.id}`}>
      <div className="hero-copy">
        <p className="eyebrow">Space sandbox MMO</p>
        <h1 className="sr-only">{game.name}</h1>
        <p className="muted">You'll be signed in automatically and dropped into your last pilot.</p>
        <div className="play-row">
          {action}
          {game.installed && nonEmpty(game.install_dir) && (
            // The folder's tooltip is drawn by the page, so that it follows the row: the window's
            // own tooltip for a title attribute stays on screen, with the old folder, after the
            // row changed under a pointer that did not move.
            <span className="has-tip">
              {/* No folder is chosen while an install runs (it stores its own folder when it ends)
                  or while the game runs from the folder it has. */}
              <button
                type="button"
                className="link"
                aria-describedby={folderTipId}
                disabled={progress !== null || game.running}
                onClick={() => void locate()}
              >
                Change folder
              </button>
              <span role="tooltip" id={folderTipId} className="tip">
                {game.install_dir}
              </span>
            </span>
          )}
        </div>
        {game.installed && <p className="muted small build-line">{buildLine(game, availableBuild)}</p>}
        {nonEmpty(errorLine) && (
          <p role="alert" className="error">
            {errorLine}
          </p>
        )}
      </div>
    </div>
  );
}
