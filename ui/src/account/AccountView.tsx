// The Account tab: who is signed in, the player's subscriptions with the ways to manage them,
// and the purchase history.
import { useEffect, useRef, useState } from "react";
import type { Identity, LauncherApi, PurchaseRecord, ShopProduct, SubscriptionRecord } from "../api/api";
import { errorText, formatDate } from "../shared/format";
import { ownValue } from "../shared/lookup";
import { StoreManagedNote } from "../shared/StoreManagedNote";
import "./AccountView.css";

export interface AccountViewProps {
  api: LauncherApi;
  account: Identity;
  catalog: ShopProduct[];
  gameName: string;
}

const PURCHASE_STATUS_LABELS: Readonly<Record<string, string>> = {
  open: "Not completed",
  paid: "Paid, delivering",
  delivered: "Delivered",
  failed: "Needs attention",
  expired: "Not completed",
};

export function purchaseStatusLabel(status: string): string {
  return ownValue(PURCHASE_STATUS_LABELS, status) ?? "";
}

// A date from the service, or nothing when the record carries none.
const dateOf = (seconds: number | null) => (seconds === null ? "" : formatDate(seconds));

export function AccountView({ api, account, catalog, gameName }: AccountViewProps) {
  const [purchaseRecords, setPurchaseRecords] = useState<PurchaseRecord[] | null>(null);
  const [subscriptionRecords, setSubscriptionRecords] = useState<SubscriptionRecord[]>([]);
  const [accountError, setAccountError] = useState<string | null>(null);
  // Both lists are asked for once per view; development mode may run the effect twice.
  const started = useRef(false);
  const mounted = useRef(false);

  useEffect(() => {
    mounted.current = true;
    if (!started.current) {
      started.current = true;
      api.purchases().then(
        (list) => {
          if (mounted.current) setPurchaseRecords(list);
        },
        (reason: unknown) => {
          if (mounted.current) setAccountError(errorText(reason));
        },
      );
      api.subscriptions().then(
        (list) => {
          if (mounted.current) setSubscriptionRecords(list);
        },
        () => {
          if (mounted.current) setSubscriptionRecords([]);
        },
      );
    }
    return () => {
      mounted.current = false;
    };
  }, [api]);

  const productName = (productId: string | null) =>
    catalog.find((p) => p.product_id === productId)?.name ?? `${gameName} purchase`;
  const elsewhereSubscriptions = catalog.filter(
    (p) =>
      p.kind === "subscription" && p.owned !== null && !subscriptionRecords.some((s) => s.product_id === p.product_id),
  );

  const report = (call: Promise<unknown>) => {
    call.catch((reason: unknown) => {
      if (mounted.current) setAccountError(errorText(reason));
    });
  };
  const email = account.email ?? "";

  return (
    <div className="account-page">
      <section className="panel">
        <h2 className="label">Signed in</h2>
        <p className="big">{account.display_name}</p>
        {email !== "" && <p className="muted">{email}</p>}
      </section>
      <section className="panel" aria-label="Subscriptions">
        <h2 className="label">Subscriptions</h2>
        {subscriptionRecords.length === 0 && elsewhereSubscriptions.length === 0 && (
          <p className="muted">No active subscriptions.</p>
        )}
        {subscriptionRecords.map((s, i) => (
          <div className="sub-row" key={`${i}:${s.id}`}>
            <span className="big">{productName(s.product_id)}</span>
            <span className="muted">{`${s.cancel_at_period_end ? "Ends" : "Renews"} ${dateOf(s.current_period_end)}`}</span>
          </div>
        ))}
        {elsewhereSubscriptions.map((p, i) => {
          const owned = p.owned!;
          const until = owned.until;
          const rail = owned.rail ?? "";
          return (
            <div className="sub-row elsewhere" key={`${i}:${p.product_id}`}>
              <span className="big">{p.name}</span>
              {until !== null && until !== 0 && (
                <span className="muted">{`${owned.renews ? "Renews" : "Ends"} ${dateOf(until)}`}</span>
              )}
              {rail !== "" && rail !== "direct" && (
                <StoreManagedNote
                  rail={rail}
                  renews={owned.renews}
                  onOpen={(r) => report(api.manageStoreSubscription(r))}
                />
              )}
            </div>
          );
        })}
        <button type="button" className="btn" onClick={() => report(api.manageBilling())}>
          Manage billing
        </button>
      </section>
      <section className="panel">
        {accountError !== null && accountError !== "" && (
          <p role="alert" className="error">
            {accountError}
          </p>
        )}
        <table className="history" aria-label="Purchase history">
          <thead>
            <tr>
              <th>Item</th>
              <th>Date</th>
              <th>Status</th>
            </tr>
          </thead>
          <tbody>
            {purchaseRecords !== null && purchaseRecords.length === 0 && (
              <tr>
                <td colSpan={3} className="muted">
                  No purchases yet.
                </td>
              </tr>
            )}
            {(purchaseRecords ?? []).map((p, i) => (
              <tr key={`${i}:${p.id}`}>
                <td>{productName(p.product_id)}</td>
                <td>{dateOf(p.created_at)}</td>
                <td>{purchaseStatusLabel(p.status)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </section>
    </div>
  );
}
