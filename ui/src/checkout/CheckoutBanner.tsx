// The one-line banner above the content that follows a checkout from its window's opening to
// its end.
import "./CheckoutBanner.css";
import { ownValue } from "../shared/lookup";

export interface CheckoutBannerState {
  id: string;
  phase: string;
  // Set when the status poll used up its passes while the banner showed this checkout.
  stalled?: boolean;
}

export interface CheckoutBannerProps {
  checkout: CheckoutBannerState;
  gameName: string;
  onDismiss: () => void;
}

export const bannerTexts: Readonly<Record<string, string>> = Object.freeze({
  waiting: "Complete your purchase in the checkout window.",
  confirming: "Confirming your payment\u2026",
  paid: "Payment received. Delivering to your account\u2026",
  delivered: "Delivered to {game}. If you're in game, check your mail.",
  failed:
    "Your payment went through but delivery needs attention. Support has been alerted; you won't be charged twice.",
  expired: "Checkout expired. You weren't charged.",
  cancelled: "Checkout cancelled. You weren't charged.",
  // The player closed the checkout window before its end: its status is asked for once.
  "window-closed": "Checkout window closed. Checking your payment\u2026",
  "closed-unpaid": "Checkout closed. You weren't charged.",
  "closed-unchecked": "Checkout closed. Your purchases under Account show whether it went through.",
});

export const finalPhases: ReadonlySet<string> = new Set([
  "delivered",
  "failed",
  "expired",
  "cancelled",
  "closed-unpaid",
  "closed-unchecked",
]);

// The phase comes from the pay service; only these characters reach the class name.
export function phaseClass(phase: string): string {
  return `phase-${phase.replace(/[^a-z0-9_-]/g, "")}`;
}

export function CheckoutBanner({ checkout, gameName, onDismiss }: CheckoutBannerProps) {
  const text = ownValue(bannerTexts, checkout.phase);
  const dismissable = finalPhases.has(checkout.phase) || checkout.stalled === true;
  return (
    <div className={`banner ${phaseClass(checkout.phase)}`} role="status">
      <span className={checkout.phase === "delivered" ? "switch on" : "switch"} aria-hidden="true">
        <span />
      </span>
      {text !== undefined && <span>{text.replace("{game}", () => gameName)}</span>}
      {dismissable && (
        <button type="button" className="link" onClick={onDismiss}>
          Dismiss
        </button>
      )}
    </div>
  );
}
