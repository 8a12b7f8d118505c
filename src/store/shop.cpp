/*
 * Describes the shop reply once, as a tree of records, and uses that description both to read the
 * reply and to write it for the page. shop_record is the root and refers to the product and
 * storefront records, which refer to those of their parts. Adding, renaming or reordering a key
 * here therefore changes what is accepted and what the page receives together.
 */
#include "store/shop.hpp"

namespace nuvrek {

namespace {

const json::Record<Pilot>& pilot_record() {
  // Like the other records here, a local static built on first use, so a record that refers to
  // another finds it ready whatever is asked for first.
  static const auto r = json::Record<Pilot>("Pilot").required("name", &Pilot::name);
  return r;
}

const json::Record<Shelf>& shelf_record() {
  // The struct's default of 0 does not stand in for a missing "ends_at": a shelf without the key
  // fails the whole reply.
  static const auto r = json::Record<Shelf>("Shelf")
                            .required("key", &Shelf::key)
                            .required("label", &Shelf::label)
                            .required("ends_at", &Shelf::ends_at);
  return r;
}

const json::Record<StoreCategory>& category_record() {
  static const auto r = json::Record<StoreCategory>("StoreCategory")
                            .required("key", &StoreCategory::key)
                            .required("label", &StoreCategory::label);
  return r;
}

const json::Record<StoreEntry>& entry_record() {
  // All fifteen keys must be present, even where they say little, such as the reason of an entry
  // that is available. One incomplete entry fails the whole shop, not just that entry.
  static const auto r = json::Record<StoreEntry>("StoreEntry")
                            .required("id", &StoreEntry::id)
                            .required("name", &StoreEntry::name)
                            .required("subtitle", &StoreEntry::subtitle)
                            .required("category", &StoreEntry::category)
                            .required("category_label", &StoreEntry::category_label)
                            .required("kind", &StoreEntry::kind)
                            .required("icon", &StoreEntry::icon)
                            .required("ship_type", &StoreEntry::ship_type)
                            .required("marks_price", &StoreEntry::marks_price)
                            .required("credits_price", &StoreEntry::credits_price)
                            .required("available", &StoreEntry::available)
                            .required("unavailable_reason", &StoreEntry::unavailable_reason)
                            .required("daily_limit", &StoreEntry::daily_limit)
                            .required("daily_remaining", &StoreEntry::daily_remaining)
                            .required("ends_at", &StoreEntry::ends_at);
  return r;
}

const json::Record<Storefront>& storefront_record() {
  // Only the pilot may be missing, and the page then gets null for it. A storefront without one of
  // its other keys fails the reply.
  static const auto r = json::Record<Storefront>("Storefront")
                            .optional("pilot", &Storefront::pilot, pilot_record())
                            .required("marks_balance", &Storefront::marks_balance)
                            .required("shelves", &Storefront::shelves, shelf_record())
                            .required("categories", &Storefront::categories, category_record())
                            .required("entries", &Storefront::entries, entry_record());
  return r;
}

// A missing "renews" counts as false, while a missing "until" or "rail" stays empty and is written
// as null. So {"rail": "steam"} reaches the page as {"until": null, "rail": "steam", "renews":
// false}.
const json::Record<Owned>& owned_record() {
  // The list form may stop after any element.
  static const auto r = json::Record<Owned>("Owned")
                            .optional("until", &Owned::until)
                            .optional("rail", &Owned::rail)
                            .defaulted("renews", &Owned::renews, false)
                            .min_elements(0);
  return r;
}

const json::Record<ProductInfo>& product_info_record() {
  // product_record flattens these keys into the product's own object, so a key added here must not
  // share a name with "ownable" or "owned".
  static const auto r = json::Record<ProductInfo>("ProductInfo")
                            .required("product_id", &ProductInfo::product_id)
                            .required("name", &ProductInfo::name)
                            .optional("description", &ProductInfo::description)
                            .required("kind", &ProductInfo::kind)
                            .required("unit_amount", &ProductInfo::unit_amount)
                            .optional("interval", &ProductInfo::interval)
                            .optional("badge", &ProductInfo::badge);
  return r;
}

const json::Record<ShopProduct>& product_record() {
  // A product is an object only: its description's keys stand beside its own.
  static const auto r = json::Record<ShopProduct>("ShopProduct")
                            .flatten(&ShopProduct::info, product_info_record())
                            .defaulted("ownable", &ShopProduct::ownable, false)
                            .optional("owned", &ShopProduct::owned, owned_record())
                            .objects_only();
  return r;
}

}  // namespace

// The 3 stands for the required keys before the storefront: game, ownership_known and products. A
// list of three reads as a shop without a store, and a list of two fails. Another required key
// would have to stand before "store" and raise the number.
const json::Record<Shop>& shop_record() {
  // The list form may leave out the storefront.
  static const auto r = json::Record<Shop>("Shop")
                            .required("game", &Shop::game)
                            .required("ownership_known", &Shop::ownership_known)
                            .required("products", &Shop::products, product_record())
                            .optional("store", &Shop::store, storefront_record())
                            .min_elements(3);
  return r;
}

// Gives a complete shop or an error, never a partly filled one.
Result<Shop> parse_shop(std::string_view body) { return json::parse(body, shop_record()); }

json::OrderedValue to_json(const Shop& shop) { return json::to_value(shop, shop_record()); }

}  // namespace nuvrek
