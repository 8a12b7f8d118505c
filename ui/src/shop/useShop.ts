import { useCallback, useLayoutEffect, useRef, useState } from "react";
import type { LauncherApi, Shop } from "../api/api";
import { findComingSoonGame } from "../shared/comingSoon";

export interface ShopState {
  shop: Shop | null;
  failed: boolean;
  // Asks for the selected game's shop again.
  reload: () => Promise<void>;
}

// The selected game's shop, asked for again on every change of tab or game; upcoming titles
// have none.
export function useShop(api: LauncherApi, gameId: string, tab: string): ShopState {
  const [shop, setShop] = useState<Shop | null>(null);
  const [failed, setFailed] = useState(false);
  // Only the newest call's outcome is applied.
  const calls = useRef(0);
  const lastLoad = useRef("");

  const reload = useCallback((): Promise<void> => {
    if (findComingSoonGame(gameId) !== undefined) return Promise.resolve();
    const call = ++calls.current;
    return api.shop(gameId).then(
      (reply) => {
        if (call !== calls.current) return;
        setShop(reply);
        setFailed(false);
      },
      () => {
        if (call !== calls.current) return;
        setShop(null);
        setFailed(true);
      },
    );
  }, [api, gameId]);

  // A layout effect, as the library's load is (see useLibrary).
  useLayoutEffect(() => {
    // Effects may run twice for one change in development; load once per change.
    const key = `${tab}\u0000${gameId}`;
    if (lastLoad.current === key) return;
    lastLoad.current = key;
    void reload();
  }, [tab, gameId, reload]);

  return { shop, failed, reload };
}
