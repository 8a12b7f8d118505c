// The shop reply's records: what reads, what is refused, and the exact text written back.
#include <gtest/gtest.h>

#include <string>

#include "store/shop.hpp"

namespace nuvrek {
namespace {

// A reply with every record, written as the page receives it (declared key order, nulls kept).
const std::string GOLDEN =
    R"({"game":"quenthara","ownership_known":true,"products":[)"
    R"({"product_id":"quenthara.commission_admiral","name":"Admiral's Commission","description":"Double pay.",)"
    R"("kind":"subscription","unit_amount":1299,"interval":"month","badge":"Best value","ownable":true,)"
    R"("owned":{"until":1780272000,"rail":"direct","renews":true}},)"
    R"({"product_id":"quenthara.marks_500","name":"500 Marks \"gold\"\n\u001fé","description":null,)"
    R"("kind":"one_time","unit_amount":-1,"interval":null,"badge":null,"ownable":false,"owned":null}],)"
    R"("store":{"pilot":{"name":"Cmdr. Ada Voss"},"marks_balance":-20,)"
    R"("shelves":[{"key":"weekly","label":"This week","ends_at":1780272000}],)"
    R"("categories":[{"key":"ships","label":"Ships"}],)"
    R"("entries":[{"id":"e1","name":"Kestrel","subtitle":"","category":"ships","category_label":"Ships",)"
    R"("kind":"ship","icon":"ship_kestrel","ship_type":"","marks_price":0,"credits_price":185000,)"
    R"("available":false,"unavailable_reason":"Needs rank 12","daily_limit":0,"daily_remaining":0,"ends_at":0}]}})";

// The same reply with every object's keys in another order, unknown keys at every level, white
// space everywhere, and the optional and defaulted product fields left out.
const std::string SHUFFLED = R"( {
  "x-trace": {"nested": [1, {"a": null}]},
  "store": { "entries": [ { "ends_at": 0, "daily_remaining": 0, "daily_limit": 0, "extra": true,
      "unavailable_reason": "Needs rank 12", "available": false, "credits_price": 185000, "marks_price": 0,
      "ship_type": "", "icon": "ship_kestrel", "kind": "ship", "category_label": "Ships", "category": "ships",
      "subtitle": "", "name": "Kestrel", "id": "e1" } ],
    "categories": [ { "label": "Ships", "key": "ships", "order": 1 } ],
    "shelves": [ { "ends_at": 1780272000, "label": "This week", "key": "weekly", "theme": "dark" } ],
    "marks_balance": -20, "pilot": { "level": 12, "name": "Cmdr. Ada Voss" }, "currency": "marks" },
  "products": [
    { "owned": { "renews": true, "rail": "direct", "until": 1780272000, "source": "web" },
      "ownable": true, "badge": "Best value", "interval": "month", "unit_amount": 1299, "kind": "subscription",
      "description": "Double pay.", "name": "Admiral's Commission", "product_id": "quenthara.commission_admiral",
      "sku": 7 },
    { "unit_amount": -1, "kind": "one_time", "name": "500 Marks \"gold\"\n\u001f\u00e9",
      "product_id": "quenthara.marks_500", "price_text": "$-0.01" } ],
  "ownership_known": true, "game": "quenthara"
}
 )";

// The second text leaves description, interval, badge, ownable and owned out of its second
// product; they must come back as null, null, null, false and null, exactly as in GOLDEN.
TEST(ShopRecords, ReadsAnyKeyOrderAndWritesTheDeclaredOne) {
  for (const auto* text : {&GOLDEN, &SHUFFLED}) {
    auto shop = parse_shop(*text);
    ASSERT_TRUE(shop) << shop.error();
    // Compared byte for byte, so the order in which to_json adds its keys matters. An object type
    // that sorts its keys would put badge ahead of product_id and fail. The escaped é of the
    // second text comes out as plain UTF-8, while the control character U+001F stays escaped.
    EXPECT_EQ(to_json(*shop).dump(), GOLDEN);
  }
  auto shop = parse_shop(GOLDEN).value();
  // The decoded name holds real bytes: a line feed, 0x1f, and the two UTF-8 bytes c3 a9 for é.
  EXPECT_EQ(shop.products[1].info.name, "500 Marks \"gold\"\n\x1f\xc3\xa9");
  EXPECT_EQ(shop.products[0].owned->until, 1780272000);
  EXPECT_EQ(shop.store->entries[0].credits_price, 185000);
}

// Replies that read, each with what it is written back as (a fragment of the text).
TEST(ShopRecords, ListFormsNullsAndDefaults) {
  // Just the four fields a product cannot do without. Rows that add owned drop the final brace
  // with substr(0, size - 1), append the member and close the product again: ...499 +
  // ,"owned":null} and so on.
  const std::string product = R"({"product_id":"p","name":"n","kind":"one_time","unit_amount":499})";
  // The written form of that product up to the value of owned, with the five absent fields filled
  // in. A row adds the value and the closing brace, such as null}.
  const std::string product_out =
      R"({"product_id":"p","name":"n","description":null,"kind":"one_time","unit_amount":499,"interval":null,"badge":null,"ownable":false,"owned":)";
  // What follows the pilot in an otherwise empty store. Three rows share it, because a missing
  // pilot, a null one and a null in first place of the list are all written the same way.
  const std::string store_tail = R"(,"marks_balance":0,"shelves":[],"categories":[],"entries":[]})";
  // Output need not be a complete text, since it is only searched for; some rows stop in the
  // middle of an object. List forms take their values in declared order, so an entry needs all
  // fifteen. Owned is more lenient: [] and [null] fill up with null, null and false. An owned of
  // {} or [] still writes a record, unlike null. The kind "gift" and the amount
  // 9223372036854775807, the largest signed 64-bit value, pass through unchanged, so neither is
  // checked against a set of expected values.
  struct Case {
    const char* name;
    std::string input;
    std::string output;
  } cases[] = {
      {"three-element list: no store", R"(["g",false,[]])",
       R"({"game":"g","ownership_known":false,"products":[],"store":null})"},
      {"four-element list", R"(["g",true,[],null])",
       R"({"game":"g","ownership_known":true,"products":[],"store":null})"},
      {"owned null",
       R"({"game":"g","ownership_known":true,"products":[)" + product.substr(0, product.size() - 1) +
           R"(,"owned":null}]})",
       product_out + "null}"},
      {"owned empty object",
       R"({"game":"g","ownership_known":true,"products":[)" + product.substr(0, product.size() - 1) +
           R"(,"owned":{}}]})",
       product_out + R"({"until":null,"rail":null,"renews":false}})"},
      {"owned empty list",
       R"({"game":"g","ownership_known":true,"products":[)" + product.substr(0, product.size() - 1) +
           R"(,"owned":[]}]})",
       product_out + R"({"until":null,"rail":null,"renews":false}})"},
      {"owned [null]",
       R"({"game":"g","ownership_known":true,"products":[)" + product.substr(0, product.size() - 1) +
           R"(,"owned":[null]}]})",
       product_out + R"({"until":null,"rail":null,"renews":false}})"},
      {"owned three elements",
       R"({"game":"g","ownership_known":true,"products":[)" + product.substr(0, product.size() - 1) +
           R"(,"owned":[5,"steam",true]}]})",
       product_out + R"({"until":5,"rail":"steam","renews":true}})"},
      {"owned before product_id",
       R"({"game":"g","ownership_known":true,"products":[{"owned":null,"unit_amount":499,"kind":"one_time","name":"n","product_id":"p"}]})",
       product_out + "null}"},
      {"no pilot key",
       R"({"game":"g","ownership_known":true,"products":[],"store":{"marks_balance":0,"shelves":[],"categories":[],"entries":[]}})",
       R"("store":{"pilot":null)" + store_tail},
      {"pilot null",
       R"({"game":"g","ownership_known":true,"products":[],"store":{"pilot":null,"marks_balance":0,"shelves":[],"categories":[],"entries":[]}})",
       R"("store":{"pilot":null)" + store_tail},
      {"storefront as a list", R"({"game":"g","ownership_known":true,"products":[],"store":[null,0,[],[],[]]})",
       R"("store":{"pilot":null)" + store_tail},
      {"pilot, shelf, category and entry as lists",
       R"({"game":"g","ownership_known":true,"products":[],"store":[["Ada"],1,[["k","l",2]],[["c","C"]],)"
       R"([["i","n","","c","C","item","ic","",1,2,true,"",3,4,5]]]})",
       R"("store":{"pilot":{"name":"Ada"},"marks_balance":1,"shelves":[{"key":"k","label":"l","ends_at":2}],)"
       R"("categories":[{"key":"c","label":"C"}],"entries":[{"id":"i","name":"n","subtitle":"","category":"c",)"
       R"("category_label":"C","kind":"item","icon":"ic","ship_type":"","marks_price":1,"credits_price":2,)"
       R"("available":true,"unavailable_reason":"","daily_limit":3,"daily_remaining":4,"ends_at":5}]}})"},
      {"another game's reply, as it is",
       R"(["other",true,[{"product_id":"x.y","name":"","kind":"gift","unit_amount":9223372036854775807}]])",
       R"({"game":"other","ownership_known":true,"products":[{"product_id":"x.y","name":"","description":null,"kind":"gift","unit_amount":9223372036854775807,)"},
      {"trailing white space", "[\"g\",true,[]] \t\r\n", R"({"game":"g")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto shop = parse_shop(c.input);
    // Leaves the whole test on failure, so the rows after a reply that does not read are not
    // tried.
    ASSERT_TRUE(shop) << shop.error();
    // find returns npos when the fragment is absent; the full written text is then printed for
    // comparison.
    EXPECT_NE(to_json(*shop).dump().find(c.output), std::string::npos) << to_json(*shop).dump();
  }
}

// A row only shows that its reply was refused, not why. Each input should therefore be wrong in
// one respect and valid in all others, or it may pass for a different reason than its name gives.
// The helpers below supply the valid surroundings.
TEST(ShopRecords, RefusesTheWholeReply) {
  // The required product fields without braces. They read well by themselves, so a row that
  // appends one member to them tests that member alone.
  const std::string p = R"("product_id":"p","name":"n","kind":"one_time","unit_amount":499)";
  const auto with_product = [](const std::string& members) {
    return R"({"game":"g","ownership_known":true,"products":[{)" + members + "}]}";
  };
  // Leaves out ship_type, available and unavailable_reason, the three fields the rows vary. A row
  // must add the ones it is not testing: "available 1" supplies a proper ship_type and
  // unavailable_reason next to the bad value.
  const std::string entry =
      R"("id":"i","name":"n","subtitle":"","category":"c","category_label":"C","kind":"k","icon":"i",)"
      R"("marks_price":1,"credits_price":2,"daily_limit":3,"daily_remaining":4,"ends_at":5)";
  // Everything around the entry is complete and valid, with a null pilot and empty lists, so a
  // refusal comes from the entry.
  const auto with_entry = [](const std::string& members) {
    return R"({"game":"g","ownership_known":true,"products":[],"store":{"pilot":null,"marks_balance":0,)"
           R"("shelves":[],"categories":[],"entries":[{)" +
           members + "}]}}";
  };
  // Pilot is left to the row. It may be missing altogether, which is why the shelf row can do
  // without it.
  const auto with_store = [](const std::string& members) {
    return R"({"game":"g","ownership_known":true,"products":[],"store":{)" + members + "}}";
  };
  // The three lists are required but may be empty; a row that uses this adds marks_balance itself
  // unless its absence is the point.
  const std::string lists = R"("shelves":[],"categories":[],"entries":[])";
  // A repeated key is refused even when both values are equal or null. Null may stand for an
  // optional field but not for one with a default: ownable and renews can be left out, yet not be
  // null. Amounts must be written as integers, so 499.0 and 1e3 fail although they are whole
  // numbers, and 9223372036854775808 is one more than a signed 64-bit value holds. The product
  // list has all nine values in order and fails only because products, unlike shelves or entries,
  // have no list form.
  struct Case {
    const char* name;
    std::string input;
  } cases[] = {
      {"no ownership_known", R"({"game":"g","products":[]})"},
      {"ownership_known null", R"({"game":"g","ownership_known":null,"products":[]})"},
      {"game a number", R"({"game":1,"ownership_known":true,"products":[]})"},
      {"store twice, first null", R"({"game":"g","ownership_known":true,"products":[],"store":null,"store":null})"},
      {"two-element list", R"(["g",true])"},
      {"five-element list", R"(["g",true,[],null,1])"},
      {"a string", R"("shop")"},
      {"second value after the reply", R"(["g",true,[]] {})"},
      {"text after the reply", R"(["g",true,[]]x)"},
      {"empty", ""},
      {"truncated", R"({"game":"g","ownership_known":true,"products":[)"},
      {"product as a list",
       R"({"game":"g","ownership_known":true,"products":[["p","n",null,"one_time",1,null,null,false,null]]})"},
      {"name twice, equal", with_product(p + R"(,"name":"n")")},
      {"ownable twice", with_product(p + R"(,"ownable":true,"ownable":true)")},
      {"owned twice", with_product(p + R"(,"owned":null,"owned":null)")},
      {"ownable null", with_product(p + R"(,"ownable":null)")},
      {"no product_id", with_product(R"("name":"n","kind":"one_time","unit_amount":1)")},
      {"no unit_amount", with_product(R"("product_id":"p","name":"n","kind":"one_time")")},
      {"unit_amount 4.99", with_product(R"("product_id":"p","name":"n","kind":"one_time","unit_amount":4.99)")},
      {"unit_amount 499.0", with_product(R"("product_id":"p","name":"n","kind":"one_time","unit_amount":499.0)")},
      {"unit_amount 1e3", with_product(R"("product_id":"p","name":"n","kind":"one_time","unit_amount":1e3)")},
      {"unit_amount as text", with_product(R"("product_id":"p","name":"n","kind":"one_time","unit_amount":"499")")},
      {"unit_amount beyond i64",
       with_product(R"("product_id":"p","name":"n","kind":"one_time","unit_amount":9223372036854775808)")},
      {"description a number", with_product(p + R"(,"description":5)")},
      {"owned four elements", with_product(p + R"(,"owned":[null,null,false,1])")},
      {"owned renews null", with_product(p + R"(,"owned":{"renews":null})")},
      {"owned until as text", with_product(p + R"(,"owned":{"until":"soon"})")},
      {"bad value under an unknown key", with_product(p + R"(,"x":[1,)")},
      {"entry without ship_type", with_entry(entry + R"(,"available":true,"unavailable_reason":"")")},
      {"available 1", with_entry(entry + R"(,"ship_type":"","available":1,"unavailable_reason":"")")},
      {"unavailable_reason null", with_entry(entry + R"(,"ship_type":"","available":true,"unavailable_reason":null)")},
      {"category label twice",
       with_store(
           R"("pilot":null,"marks_balance":0,"shelves":[],"categories":[{"key":"k","label":"a","label":"a"}],"entries":[])")},
      {"marks_balance 10.5", with_store(R"("pilot":null,"marks_balance":10.5,)" + lists)},
      {"no marks_balance", with_store(R"("pilot":null,)" + lists)},
      {"storefront four-element list", R"({"game":"g","ownership_known":true,"products":[],"store":[null,0,[],[]]})"},
      {"pilot without name", with_store(R"("pilot":{},"marks_balance":0,)" + lists)},
      {"shelf two-element list", with_store(R"("marks_balance":0,"shelves":[["k","l"]],"categories":[],"entries":[])")},
      {"store a string", R"({"game":"g","ownership_known":true,"products":[],"store":"none"})"},
      {"nested past the depth limit", R"({"game":"g","ownership_known":true,"products":[],"x":)" +
                                          std::string(200, '[') + std::string(200, ']') + "}"},
  };
  // The last row balances its 200 brackets, so it is valid JSON and fails by depth alone. Together
  // with the 100 accepted below, it places the limit somewhere between the two without fixing the
  // exact number.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An EXPECT, so one reply that reads by mistake does not hide the results of the rows after
    // it.
    EXPECT_FALSE(parse_shop(c.input)) << c.input;
  }
  // The depth limit's accepted side: an unknown key nested deep, but within the limit.
  EXPECT_TRUE(parse_shop(R"({"game":"g","ownership_known":true,"products":[],"x":)" + std::string(100, '[') +
                         std::string(100, ']') + "}"));
}

}  // namespace
}  // namespace nuvrek
