import { useEffect, useRef, useState } from "react";
import type { LauncherApi } from "../api/api";

// The host of the configured identity provider, where the player signs in: asked for once when
// the page starts, so that the sign-in card names it from its first paint. Null while unknown,
// and when the issuer is not an address with a host.
export function useIssuerHost(api: LauncherApi): string | null {
  const [host, setHost] = useState<string | null>(null);
  // Once per page, even when effects run twice in development.
  const asked = useRef(false);
  useEffect(() => {
    if (asked.current) return;
    asked.current = true;
    api.issuer().then(
      (issuer) => setHost(hostOf(issuer)),
      () => {},
    );
  }, [api]);
  return host;
}

export function hostOf(issuer: string): string | null {
  if (!URL.canParse(issuer)) return null;
  const { hostname } = new URL(issuer);
  return hostname === "" ? null : hostname;
}
