import "./App.css";
import { useCallback, useEffect, useRef, useState } from "react";
import type { Identity, LauncherApi } from "../api/api";
import { LauncherShell } from "./LauncherShell";
import { LauncherUpdateNotice } from "./LauncherUpdateNotice";
import { useFocusWrap } from "../shared/focusWrap";
import { useIssuerHost } from "../sign-in/issuerHost";
import { SignInScreen } from "../sign-in/SignInScreen";

export function App({ api }: { api: LauncherApi }) {
  // undefined while the session is being restored, null when nobody is signed in.
  const [account, setAccount] = useState<Identity | null | undefined>(undefined);
  const [signOutError, setSignOutError] = useState("");
  const [covered, setCovered] = useState(false);
  const restoring = useRef(false);
  useFocusWrap();

  useEffect(() => {
    // Once per page, even when effects run twice in development.
    if (restoring.current) return;
    restoring.current = true;
    api.restoreSession().then(
      (restored) => setAccount(restored ?? null),
      () => setAccount(null),
    );
  }, [api]);

  const issuerHost = useIssuerHost(api);

  const signedIn = useCallback((identity: Identity) => {
    setSignOutError("");
    setAccount(identity);
  }, []);

  // The launcher has dropped its session even when signing out failed: back to sign-in.
  const signedOut = useCallback((error?: string) => {
    setSignOutError(error ?? "");
    setAccount(null);
  }, []);

  let screen;
  if (account === undefined) screen = <div className="boot" aria-busy="true" />;
  else if (account === null)
    screen = <SignInScreen api={api} onSignedIn={signedIn} initialError={signOutError} issuerHost={issuerHost} />;
  else screen = <LauncherShell api={api} account={account} onSignedOut={signedOut} />;

  return (
    <>
      {/* While the update cover shows, nothing behind it takes clicks, focus or keys. */}
      <div className="screen" inert={covered}>
        {screen}
      </div>
      <LauncherUpdateNotice api={api} onCoverChange={setCovered} />
    </>
  );
}
