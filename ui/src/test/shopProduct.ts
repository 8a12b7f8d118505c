// A shop product with every field at its plain value (a 500 Marks pack), for tests and previews.
import type { ShopProduct } from "../api/api";

export function shopProduct(overrides: Partial<ShopProduct> = {}): ShopProduct {
  return {
    product_id: "quenthara.marks_500",
    name: "500 Marks",
    description: null,
    kind: "one_time",
    unit_amount: 499,
    interval: null,
    badge: null,
    ownable: false,
    owned: null,
    ...overrides,
  };
}
