import "./LauncherUpdateNotice.css";
import { useEffect, useRef, useState } from "react";
import type { LauncherApi, UpdatePhase } from "../api/api";
import { endWhenRegistered } from "../shared/subscription";

interface Props {
  api: LauncherApi;
  // Told whether the full-window cover shows, so that the page behind it can be made inert.
  onCoverChange?: (covering: boolean) => void;
}

export function LauncherUpdateNotice({ api, onCoverChange }: Props) {
  const [phase, setPhase] = useState<UpdatePhase | null>(null);
  const mounted = useRef(false);
  const asked = useRef(false);

  useEffect(() => {
    let active = true;
    mounted.current = true;
    const subscription = api.onLauncherUpdate((payload) => {
      if (active) setPhase(payload);
    });
    if (!asked.current) {
      asked.current = true;
      api.launcherUpdate().then(
        (reply) => {
          // An event that came first wins over the reply.
          if (mounted.current && reply !== null) setPhase((shown) => shown ?? reply);
        },
        () => {},
      );
    }
    return () => {
      active = false;
      mounted.current = false;
      endWhenRegistered(subscription);
    };
  }, [api]);

  const covering = phase?.phase === "installing";
  useEffect(() => {
    onCoverChange?.(covering);
  }, [covering, onCoverChange]);

  if (phase === null) return null;
  if (phase.phase === "installing") {
    return (
      <div className="update-cover" role="dialog" aria-modal="true" aria-labelledby="update-cover-title">
        <div className="update-cover-card">
          <div className="spinner" aria-hidden="true" />
          <h2 id="update-cover-title">Updating the launcher</h2>
          <p>Version {phase.version} is installing. The launcher reopens in a moment.</p>
        </div>
      </div>
    );
  }
  return (
    <div className="update-note" role="status">
      {phase.phase === "downloading"
        ? `Downloading launcher update ${phase.version}\u2026`
        : `Launcher update ${phase.version} is ready. It installs when you close your game or checkout.`}
    </div>
  );
}
