// An in-game store entry with every field at its plain value, for tests and previews.
import type { StoreEntry } from "../api/api";

export function storeEntry(overrides: Partial<StoreEntry> = {}): StoreEntry {
  return {
    id: "e-1",
    name: "Drive fuel",
    subtitle: "",
    category: "supplies",
    category_label: "Supplies",
    kind: "item",
    icon: "ps_drive_fuel",
    ship_type: "",
    marks_price: 0,
    credits_price: 0,
    available: true,
    unavailable_reason: "",
    daily_limit: 0,
    daily_remaining: 0,
    ends_at: 0,
    ...overrides,
  };
}
