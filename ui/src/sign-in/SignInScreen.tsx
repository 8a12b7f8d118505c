import "./SignInScreen.css";
import { useState } from "react";
import type { Identity, LauncherApi } from "../api/api";
import { errorText } from "../shared/format";
import { Wordmark } from "../shared/Wordmark";

interface Props {
  api: LauncherApi;
  onSignedIn: (account: Identity) => void;
  // A failure that brought the player here (a sign-out that could not finish).
  initialError?: string;
  // The identity provider's host, where the player signs in; null while unknown.
  issuerHost?: string | null;
}

export function SignInScreen({ api, onSignedIn, initialError = "", issuerHost = null }: Props) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(initialError);

  const signIn = () => {
    setBusy(true);
    setError("");
    api.signIn().then(onSignedIn, (reason: unknown) => {
      setError(errorText(reason));
      setBusy(false);
    });
  };

  return (
    <main className="signin">
      <div className="signin-card">
        <Wordmark />
        <h1>Sign in to play</h1>
        <p className="muted">
          {issuerHost === null
            ? "One NUVREK account for every game. You'll sign in through your browser."
            : `One NUVREK account for every game. You'll sign in on ${issuerHost} in your browser.`}
        </p>
        <button type="button" className="btn primary wide" disabled={busy} onClick={signIn}>
          Sign in with NUVREK
        </button>
        {busy && <p className="hint">Continue in your browser, then come back here.</p>}
        {error !== "" && (
          <p role="alert" className="error">
            {error}
          </p>
        )}
        <p className="fine">NUVREK Games are for players 13+.</p>
      </div>
    </main>
  );
}
