import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { GameStatus, LauncherApi, LibraryEntry } from "../api/api";
import { endWhenRegistered } from "../shared/subscription";

export interface Library {
  entries: LibraryEntry[];
  // Whether the first load has settled (with the library or with a failure).
  known: boolean;
  // Reads the library again; resolves to the list as shown.
  reload: () => Promise<LibraryEntry[]>;
}

// The player's library, loaded once when the shell opens and kept current by game-status events.
export function useLibrary(api: LauncherApi): Library {
  const [entries, setEntries] = useState<LibraryEntry[]>([]);
  const [known, setKnown] = useState(false);
  // Running states reported by game-status events, numbered in arrival order, so that a
  // library reply read before an event cannot bring back the state the event replaced.
  const statusCount = useRef(0);
  const lastStatus = useRef(new Map<string, { running: boolean; count: number }>());
  const started = useRef(false);

  const reload = useCallback((): Promise<LibraryEntry[]> => {
    const since = statusCount.current;
    return api.library().then((reply) => {
      const current = reply.map((entry) => {
        const seen = lastStatus.current.get(entry.id);
        return seen !== undefined && seen.count > since ? { ...entry, running: seen.running } : entry;
      });
      setEntries(current);
      return current;
    });
  }, [api]);

  // A layout effect, so that the shell's loads (library, then shop) start before its
  // event subscriptions, which are passive effects.
  useLayoutEffect(() => {
    if (started.current) return;
    started.current = true;
    reload()
      .catch(() => {})
      .finally(() => setKnown(true));
  }, [reload]);

  useEffect(() => {
    let active = true;
    const subscription = api.onGameStatus((status: GameStatus) => {
      if (!active) return;
      statusCount.current += 1;
      lastStatus.current.set(status.game, { running: status.running, count: statusCount.current });
      setEntries((current) =>
        current.some((e) => e.id === status.game)
          ? current.map((e) => (e.id === status.game ? { ...e, running: status.running } : e))
          : current,
      );
    });
    return () => {
      active = false;
      endWhenRegistered(subscription);
    };
  }, [api]);

  return { entries, known, reload };
}
