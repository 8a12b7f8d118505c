// What the launcher's replies and events hold, each record read and checked once here as it
// enters the page. The views get these typed values and check nothing again.
//
// Records the launcher writes itself (accounts, the library, the shop, builds, phases, events)
// are read strictly: a value of another shape makes the whole reply unreadable. The pay service's
// own records (checkout, purchases, subscriptions), which the launcher passes on unchanged, must
// be objects in a list of the right name; a field of theirs that is missing or of another type
// reads as its empty value, so that one odd record still shows as a row.
import * as v from "valibot";

const text = v.string();
const number = v.number();
const flag = v.boolean();
// A value the launcher writes as null, or leaves out.
const orNull = <T extends v.GenericSchema>(schema: T) => v.nullish(schema, null);
// A field of a pay-service record: its value when it has this type, else `empty`.
const lenient = <T extends v.GenericSchema>(schema: T, empty: v.InferOutput<T>) =>
  v.fallback(v.optional(schema, empty), empty);

export const IdentitySchema = v.object({
  subject: text,
  display_name: text,
  email: orNull(text),
});
export type Identity = v.InferOutput<typeof IdentitySchema>;

export const LibraryEntrySchema = v.object({
  id: text,
  name: text,
  installed: flag,
  unfinished: flag,
  install_dir: orNull(text),
  running: flag,
  installed_version: orNull(text),
  installed_build: orNull(number),
  channel: text,
});
export type LibraryEntry = v.InferOutput<typeof LibraryEntrySchema>;

export const AvailableBuildSchema = v.object({ version: text, build: orNull(number) });
export type AvailableBuild = v.InferOutput<typeof AvailableBuildSchema>;

export const InstallProgressSchema = v.object({ game: text, done_bytes: number, total_bytes: number });
export type InstallProgress = v.InferOutput<typeof InstallProgressSchema>;

const OwnedSchema = v.object({ until: orNull(number), rail: orNull(text), renews: v.optional(flag, false) });
export type Owned = v.InferOutput<typeof OwnedSchema>;

const ShopProductSchema = v.object({
  product_id: text,
  name: text,
  description: orNull(text),
  kind: text,
  unit_amount: number,
  interval: orNull(text),
  badge: orNull(text),
  ownable: v.optional(flag, false),
  owned: orNull(OwnedSchema),
});
export type ShopProduct = v.InferOutput<typeof ShopProductSchema>;

const StoreCategorySchema = v.object({ key: text, label: text });
export type StoreCategory = v.InferOutput<typeof StoreCategorySchema>;

const ShelfSchema = v.object({ key: text, label: text, ends_at: number });
export type Shelf = v.InferOutput<typeof ShelfSchema>;

const StoreEntrySchema = v.object({
  id: text,
  name: text,
  subtitle: text,
  category: text,
  category_label: text,
  kind: text,
  icon: text,
  ship_type: text,
  marks_price: number,
  credits_price: number,
  available: flag,
  unavailable_reason: text,
  daily_limit: number,
  daily_remaining: number,
  ends_at: number,
});
export type StoreEntry = v.InferOutput<typeof StoreEntrySchema>;

const StorefrontSchema = v.object({
  pilot: orNull(v.object({ name: text })),
  marks_balance: number,
  shelves: v.array(ShelfSchema),
  categories: v.array(StoreCategorySchema),
  entries: v.array(StoreEntrySchema),
});
export type Storefront = v.InferOutput<typeof StorefrontSchema>;

export const ShopSchema = v.object({
  game: text,
  ownership_known: flag,
  products: v.array(ShopProductSchema),
  store: orNull(StorefrontSchema),
});
export type Shop = v.InferOutput<typeof ShopSchema>;

export const CheckoutEventSchema = v.object({
  checkout_session_id: text,
  // "closed": the player closed the checkout window before it reached either end.
  outcome: v.picklist(["opened", "complete", "cancelled", "closed"]),
});
export type CheckoutEvent = v.InferOutput<typeof CheckoutEventSchema>;

// The page reads a checkout's status alone.
export const CheckoutRecordSchema = v.object({ status: text });
export type CheckoutRecord = v.InferOutput<typeof CheckoutRecordSchema>;

// Row keys only: the service's id as text, whatever its type.
const rowId = v.fallback(
  v.pipe(
    v.unknown(),
    v.transform((id) => String(id ?? "")),
  ),
  "",
);

const PurchaseRecordSchema = v.object({
  id: rowId,
  product_id: lenient(orNull(text), null),
  created_at: lenient(orNull(number), null),
  status: lenient(text, ""),
});
export type PurchaseRecord = v.InferOutput<typeof PurchaseRecordSchema>;
export const PurchasesSchema = v.object({ purchases: v.array(PurchaseRecordSchema) });

const SubscriptionRecordSchema = v.object({
  id: rowId,
  product_id: lenient(orNull(text), null),
  current_period_end: lenient(orNull(number), null),
  cancel_at_period_end: lenient(flag, false),
});
export type SubscriptionRecord = v.InferOutput<typeof SubscriptionRecordSchema>;
export const SubscriptionsSchema = v.object({ subscriptions: v.array(SubscriptionRecordSchema) });

export const GameStatusSchema = v.object({ game: text, running: flag, exit_code: orNull(number) });
export type GameStatus = v.InferOutput<typeof GameStatusSchema>;

export const UpdatePhaseSchema = v.object({
  phase: v.picklist(["downloading", "waiting", "installing"]),
  version: text,
});
export type UpdatePhase = v.InferOutput<typeof UpdatePhaseSchema>;
