// The Shop tab: the selected game's memberships and Marks packs, what the player owns of them,
// and the pilot's in-game store at the foot.
import { useState } from "react";
import type { LauncherApi, LibraryEntry, Shop, ShopProduct } from "../api/api";
import { errorText, formatDate, formatUsd } from "../shared/format";
import { productArt } from "./productArt";
import { StoreManagedNote } from "../shared/StoreManagedNote";
import { InGameStore } from "./InGameStore";
import "./ShopView.css";

export interface ShopViewProps {
  api: LauncherApi;
  game: LibraryEntry;
  shop: Shop | null;
  failed: boolean;
  onRetry: () => Promise<void>;
  onStarted: (checkoutId: string) => void;
}

const isSubscription = (product: ShopProduct) => product.kind === "subscription";

interface CardProps {
  product: ShopProduct;
  featured: boolean;
  buyDisabled: boolean;
  onBuy: (product: ShopProduct) => void;
  onBilling: () => void;
  onStore: (rail: string) => void;
}

function OwnedState({ product, onBilling, onStore }: Pick<CardProps, "product" | "onBilling" | "onStore">) {
  const owned = product.owned!;
  if (!isSubscription(product)) {
    return (
      <p className="owned-state">
        <span className="pill">Owned for this tour</span>
      </p>
    );
  }
  const until = owned.until;
  const rail = owned.rail ?? "";
  return (
    <>
      <p className="owned-state">
        <span className="pill">Active</span>
        {until !== null && until !== 0 && <span>{`${owned.renews ? "Renews" : "Ends"} ${formatDate(until)}`}</span>}
      </p>
      {rail === "direct" && (
        <button type="button" className="btn" onClick={onBilling}>
          Manage subscription
        </button>
      )}
      {rail !== "" && rail !== "direct" && <StoreManagedNote rail={rail} renews={owned.renews} onOpen={onStore} />}
    </>
  );
}

function ProductCard({ product, featured, buyDisabled, onBuy, onBilling, onStore }: CardProps) {
  const owned = product.owned;
  const art = productArt(product.product_id);
  const classes = ["product", featured && "featured", owned !== null && "owned"].filter(Boolean).join(" ");
  const description = product.description ?? "";
  return (
    <article className={classes} aria-label={product.name}>
      {art !== undefined && <img className="product-art" src={art} alt="" />}
      <div className="product-body">
        <h3>{product.name}</h3>
        {description !== "" && <p className="muted">{description}</p>}
        {owned !== null ? (
          <OwnedState product={product} onBilling={onBilling} onStore={onStore} />
        ) : (
          <>
            <p className="price">
              {formatUsd(product.unit_amount)}
              {isSubscription(product) && <small>{` per ${product.interval ?? "month"}`}</small>}
            </p>
            <button type="button" className="btn primary" disabled={buyDisabled} onClick={() => onBuy(product)}>
              {isSubscription(product) ? "Subscribe" : "Buy"}
            </button>
          </>
        )}
      </div>
    </article>
  );
}

export function ShopView({ api, game, shop, failed, onRetry, onStarted }: ShopViewProps) {
  const [actionError, setActionError] = useState<string | null>(null);
  const [pendingProductId, setPendingProductId] = useState<string | null>(null);

  if (failed) {
    return (
      <section className="shop-unavailable">
        <p role="alert">{`We couldn't load ${game.name}'s store right now. Check your connection and try again.`}</p>
        <button type="button" className="btn" onClick={() => void onRetry()}>
          Try again
        </button>
      </section>
    );
  }

  const products = shop?.products ?? [];
  const ownershipUnknown = shop !== null && !shop.ownership_known;
  const subscriptions = products.filter(isSubscription);
  const ownableOneTime = products.filter((p) => p.kind === "one_time" && p.ownable);
  const marksPacks = products.filter((p) => p.kind === "one_time" && !p.ownable);
  const honorsOwned = products.some((p) => p.product_id.endsWith(".honors_tour") && p.owned !== null);

  const startPurchase = (product: ShopProduct) => {
    setActionError(null);
    setPendingProductId(product.product_id);
    api.startCheckout(game.id, product.product_id).then(
      (checkoutId) => {
        setPendingProductId(null);
        onStarted(checkoutId);
      },
      (reason: unknown) => {
        setPendingProductId(null);
        setActionError(errorText(reason));
      },
    );
  };
  const report = (call: (api: LauncherApi) => Promise<unknown>) => {
    setActionError(null);
    call(api).catch((reason: unknown) => setActionError(errorText(reason)));
  };
  const openBillingPortal = () => report((a) => a.manageBilling());
  const openStoreSubscription = (rail: string) => report((a) => a.manageStoreSubscription(rail));

  const card = (product: ShopProduct, featured: boolean, index: number) => (
    <ProductCard
      key={`${index}:${product.product_id}`}
      product={product}
      featured={featured}
      buyDisabled={pendingProductId !== null || (product.ownable && ownershipUnknown)}
      onBuy={startPurchase}
      onBilling={openBillingPortal}
      onStore={openStoreSubscription}
    />
  );

  return (
    <div className="shop">
      {actionError !== null && (
        <p role="alert" className="error">
          {actionError}
        </p>
      )}
      {ownershipUnknown && (
        <p className="notice">
          {`We couldn't check what you already own in ${game.name}, so memberships are paused for a moment. Marks packs are available.`}
        </p>
      )}
      <h2 className="label">Memberships</h2>
      <div className="grid two">{[...subscriptions, ...ownableOneTime].map((p, i) => card(p, true, i))}</div>
      <h2 className="label">Marks</h2>
      <div className="grid">{marksPacks.map((p, i) => card(p, false, i))}</div>
      <p className="fine">
        {`Prices in USD. Purchases are delivered to your ${game.name} account and arrive in game by mail. Payments are processed by Stripe.`}
      </p>
      {shop !== null && <InGameStore gameName={game.name} store={shop.store} honorsOwned={honorsOwned} />}
    </div>
  );
}
