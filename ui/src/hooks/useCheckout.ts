import { useCallback, useEffect, useRef, useState } from "react";
import type { CheckoutEvent, LauncherApi } from "../api";
import type { CheckoutBannerState } from "../views";
import { endWhenRegistered } from "./subscription";

export interface Checkout {
  // The checkout the banner follows, or null when there is none.
  checkout: CheckoutBannerState | null;
  start: (checkoutId: string) => void;
  dismiss: () => void;
}

// The checkout started from the shop, followed through the launcher's checkout events; the
// subscription is renewed whenever the selected game changes.
export function useCheckout(api: LauncherApi, gameId: string): Checkout {
  const [checkout, setCheckoutState] = useState<CheckoutBannerState | null>(null);
  const latestCheckout = useRef<CheckoutBannerState | null>(null);

  const setCheckout = useCallback((value: CheckoutBannerState | null) => {
    latestCheckout.current = value;
    setCheckoutState(value);
  }, []);

  useEffect(() => {
    let active = true;
    const subscription = api.onCheckout((event: CheckoutEvent) => {
      if (!active) return;
      // The checkout banner's follower reads the event with latestCheckout, setCheckout and
      // the selected game's shop reload; until it is part of the page the event changes nothing.
      void event;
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
