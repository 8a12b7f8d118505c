import { useEffect, useRef, useState } from "react";
import type { LauncherApi } from "../api/api";
import { InstallTracker } from "./installs";
import { endWhenRegistered } from "../shared/subscription";

// The shell's installs: one tracker for as long as the shell stands, fed by one game-install
// subscription; `reload` is the library's.
export function useInstalls(api: LauncherApi, reload: () => Promise<unknown>): InstallTracker {
  const latestReload = useRef(reload);
  useEffect(() => {
    latestReload.current = reload;
  }, [reload]);
  // The tracker calls `reload` when an install ends, never while the shell renders.
  // eslint-disable-next-line react-hooks/refs
  const [tracker] = useState(() => new InstallTracker(api, () => latestReload.current()));
  useEffect(() => {
    let active = true;
    const subscription = api.onInstall((payload) => {
      if (active) tracker.receive(payload);
    });
    return () => {
      active = false;
      endWhenRegistered(subscription);
    };
  }, [api, tracker]);
  return tracker;
}
