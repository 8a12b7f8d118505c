import { useCallback, useEffect, useRef, useState } from "react";
import type { CheckoutEvent, LauncherApi } from "../api/api";
import { CheckoutFollower } from "./checkoutFollower";
import type { CheckoutBannerState } from "./CheckoutBanner";
import { endWhenRegistered } from "../shared/subscription";

export interface Checkout {
  // The checkout the banner follows, or null when there is none.
  checkout: CheckoutBannerState | null;
  start: (checkoutId: string) => void;
  dismiss: () => void;
}

// The checkout the banner follows: started from the shop or reported by the launcher's checkout
// events, then polled to its end (checkoutFollower.ts). The subscription is renewed whenever the
// selected game changes; the follower and its polls live as long as the shell, and reload the
// shop that is current when a delivery is seen.
export function useCheckout(api: LauncherApi, gameId: string, loadShop: () => Promise<void>): Checkout {
  const [checkout, setCheckoutState] = useState<CheckoutBannerState | null>(null);
  const latestCheckout = useRef<CheckoutBannerState | null>(null);
  const currentLoadShop = useRef(loadShop);
  const follower = useRef<CheckoutFollower | null>(null);

  useEffect(() => {
    currentLoadShop.current = loadShop;
  }, [loadShop]);

  const setCheckout = useCallback((value: CheckoutBannerState | null) => {
    latestCheckout.current = value;
    setCheckoutState(value);
  }, []);

  useEffect(() => {
    const started = new CheckoutFollower({
      checkoutStatus: (id) => api.checkoutStatus(id),
      latest: () => latestCheckout.current,
      set: setCheckout,
      loadShop: () => void currentLoadShop.current(),
    });
    follower.current = started;
    return () => started.stop();
  }, [api, setCheckout]);

  useEffect(() => {
    let active = true;
    const subscription = api.onCheckout((event: CheckoutEvent) => {
      if (active) follower.current?.handle(event);
    });
    return () => {
      active = false;
      endWhenRegistered(subscription);
    };
  }, [api, gameId]);

  const start = useCallback((checkoutId: string) => setCheckout({ id: checkoutId, phase: "waiting" }), [setCheckout]);
  const dismiss = useCallback(() => setCheckout(null), [setCheckout]);
  return { checkout, start, dismiss };
}
