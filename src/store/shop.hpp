#pragma once
// The pay service's shop reply for one game: its products with what the player owns of them,
// and the in-game storefront of the player's pilot. Read strictly (json/strict.hpp: keys in any
// order, unknown keys dropped, a repeated key or a wrong type fails the whole reply) and written
// back for the page as compact JSON with every key, in declared order, null for no value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "json/strict.hpp"

namespace nuvrek {

struct Pilot {
  std::string name;
};

struct Shelf {
  std::string key;
  std::string label;
  std::int64_t ends_at = 0;
};

struct StoreCategory {
  std::string key;
  std::string label;
};

// One item on sale in the game's own store, priced in Marks and credits.
struct StoreEntry {
  std::string id;
  std::string name;
  std::string subtitle;
  std::string category;
  std::string category_label;
  std::string kind;
  std::string icon;
  std::string ship_type;
  std::int64_t marks_price = 0;
  std::int64_t credits_price = 0;
  bool available = false;
  std::string unavailable_reason;
  std::int64_t daily_limit = 0;
  std::int64_t daily_remaining = 0;
  std::int64_t ends_at = 0;  // Unix seconds; 0 or less: no end
};

struct Storefront {
  std::optional<Pilot> pilot;
  std::int64_t marks_balance = 0;
  std::vector<Shelf> shelves;
  std::vector<StoreCategory> categories;
  std::vector<StoreEntry> entries;
};

// What the player holds of a product.
struct Owned {
  std::optional<std::int64_t> until;  // Unix seconds: end or renewal of the period
  std::optional<std::string> rail;    // where a subscription was bought ("direct", "steam", ...)
  bool renews = false;
};

// A product's own description; its keys stand directly in the product's JSON object.
struct ProductInfo {
  std::string product_id;
  std::string name;
  std::optional<std::string> description;
  std::string kind;              // "subscription", "one_time", ...
  std::int64_t unit_amount = 0;  // US cents
  std::optional<std::string> interval;
  std::optional<std::string> badge;
};

struct ShopProduct {
  ProductInfo info;
  bool ownable = false;
  std::optional<Owned> owned;
};

struct Shop {
  std::string game;
  bool ownership_known = false;
  std::vector<ShopProduct> products;
  std::optional<Storefront> store;
};

const json::Record<Shop>& shop_record();

// The whole 2xx reply body; only white space may follow the value. The failure's text is for
// tests and diagnostics, never for the player.
Result<Shop> parse_shop(std::string_view body);
// Keys in declared order.
json::OrderedValue to_json(const Shop& shop);

}  // namespace nuvrek
