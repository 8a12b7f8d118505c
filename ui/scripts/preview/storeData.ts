// A shop, purchases and subscriptions for the pictures of the Shop and Account views.
import type { PurchaseRecord, Shop, ShopProduct, SubscriptionRecord } from "../../src/api/api";

const DAY = 86_400;
const NOW = Math.floor(Date.UTC(2026, 11, 26) / 1000);

function product(p: Partial<ShopProduct> & Pick<ShopProduct, "product_id" | "name" | "unit_amount">): ShopProduct {
  return { description: null, kind: "one_time", interval: null, badge: null, ownable: false, owned: null, ...p };
}

export const PREVIEW_SHOP: Shop = {
  game: "quenthara",
  ownership_known: true,
  products: [
    product({
      product_id: "quenthara.commission_admiral",
      name: "Admiral's Commission",
      description: "Double patrol pay, a monthly hull finish and priority docking at every station.",
      kind: "subscription",
      unit_amount: 1299,
      interval: "month",
      ownable: true,
      owned: { until: NOW + 24 * DAY, rail: "direct", renews: true },
    }),
    product({
      product_id: "quenthara.fleet_pass",
      name: "Fleet Pass",
      description: "Hangar slots and a weekly supply drop.",
      kind: "subscription",
      unit_amount: 499,
      interval: "month",
      ownable: true,
      owned: { until: NOW + 9 * DAY, rail: "steam", renews: false },
    }),
    product({
      product_id: "quenthara.honors_tour",
      name: "Honors Tour",
      description: "This tour's commendation track: forty ranks of hull finishes, titles and Marks.",
      unit_amount: 1499,
      ownable: true,
    }),
    product({ product_id: "quenthara.marks_500", name: "500 Marks", unit_amount: 499 }),
    product({ product_id: "quenthara.marks_1100", name: "1,100 Marks", unit_amount: 999 }),
    product({ product_id: "quenthara.marks_2400", name: "2,400 Marks", unit_amount: 1999 }),
    product({ product_id: "quenthara.marks_6500", name: "6,500 Marks", unit_amount: 4999 }),
    product({ product_id: "quenthara.marks_14000", name: "14,000 Marks", unit_amount: 9999 }),
  ],
  store: null,
};

export const PREVIEW_SUBSCRIPTIONS: SubscriptionRecord[] = [
  {
    id: "sub_1",
    product_id: "quenthara.commission_admiral",
    current_period_end: NOW + 24 * DAY,
    cancel_at_period_end: false,
  },
];

export const PREVIEW_PURCHASES: PurchaseRecord[] = [
  { id: "pur_4", product_id: "quenthara.marks_2400", created_at: NOW - 2 * DAY, status: "paid" },
  { id: "pur_3", product_id: "quenthara.commission_admiral", created_at: NOW - 6 * DAY, status: "delivered" },
  { id: "pur_2", product_id: "quenthara.marks_500", created_at: NOW - 20 * DAY, status: "failed" },
  { id: "pur_1", product_id: "quenthara.retired_pack", created_at: NOW - 41 * DAY, status: "expired" },
];
