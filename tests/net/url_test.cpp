// The URL module against the reference table (results of the URL Standard's reference
// implementation, whatwg-url, stored in tests/data/net/url_cases.json by
// tests/net/url_reference.mjs), against whatwg-url itself when it is installed, and against
// hand-checked failure texts that the reference does not distinguish.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "net/url.hpp"

using nlohmann::json;
using nuvrek::HostKind;
using nuvrek::Url;
namespace form = nuvrek::form_urlencoded;

namespace {

const std::string SOURCE = NUVREK_SOURCE_DIR;
const std::string NODE = NUVREK_NODE;

// A file that cannot be opened reads as empty, on which json::parse throws: the test then fails
// instead of passing with no cases.
json load_table() {
  std::ifstream in(SOURCE + "/tests/data/net/url_cases.json");
  return json::parse(in);
}

// The module's result in the shape the reference script records.
json describe(const json& c) {
  // Lives until the end of the function because the second parse takes a pointer to it. A case
  // without "base" leaves it empty and passes null.
  std::optional<Url> base;
  if (c.contains("base")) {
    auto b = Url::parse(c["base"].get<std::string>());
    // A base that does not parse gets a shape of its own with the error text, apart from the
    // {"failure": true} of a bad input.
    if (!b) return {{"base_failure", b.error()}};
    base = std::move(b.value());
  }
  auto url = Url::parse(c["input"].get<std::string>(), base ? &*base : nullptr);
  if (!url) return {{"failure", true}};
  // No port becomes "", as in JavaScript's URL.port, and then host gets no colon either; host "h"
  // with port 8443 gives "h:8443".
  std::string port = url->port() ? std::to_string(*url->port()) : "";
  auto prefixed = [](const char* mark, const std::optional<std::string>& s) {
    return s && !s->empty() ? mark + *s : std::string();
  };
  return {{"href", url->href()},
          {"origin", url->origin()},
          {"protocol", url->scheme() + ":"},
          {"username", url->username()},
          {"password", url->password()},
          {"host", url->host() + (port.empty() ? "" : ":" + port)},
          {"hostname", url->host()},
          {"port", port},
          {"pathname", url->path()},
          {"search", prefixed("?", url->query())},
          {"hash", prefixed("#", url->fragment())}};
}

// An array of [name, value] arrays keeps the order and repeated names, which a JSON object would
// lose. Starting from json::array() makes an empty list come out as [] and not as null.
json pairs_json(const form::Pairs& pairs) {
  json out = json::array();
  for (const auto& [name, value] : pairs) out.push_back({name, value});
  return out;
}

// Checks one table, whether read from the file or just produced by Node; source only labels the
// failures. The table must have all three keys, since operator[] on a const json cannot add a
// missing one.
void check_table(const json& table, const std::string& source) {
  // Without a lower bound, a table cut short or empty would pass with little or nothing compared.
  ASSERT_GE(table["urls"].size(), 400u);
  for (const auto& c : table["urls"]) {
    // The whole object is compared at once, so a mismatch prints every component of the URL.
    // EXPECT lets the remaining cases run.
    EXPECT_EQ(describe(c), c["expect"]) << source << ": input " << c["input"].dump()
                                        << (c.contains("base") ? " base " + c["base"].dump() : "");
  }
  for (const auto& c : table["form_parse"]) {
    EXPECT_EQ(pairs_json(form::parse(c["input"].get<std::string>())), c["expect"])
        << source << ": form " << c["input"].dump();
  }
  for (const auto& c : table["form_serialize"]) {
    form::Pairs pairs;
    for (const auto& p : c["pairs"]) pairs.emplace_back(p[0].get<std::string>(), p[1].get<std::string>());
    EXPECT_EQ(form::serialize(pairs), c["expect"].get<std::string>()) << source << ": pairs " << c["pairs"].dump();
  }
}

bool have_reference() {
  return std::system(("'" + NODE + "' --version >/dev/null 2>&1").c_str()) == 0 &&
         std::ifstream(SOURCE + "/tests/net/node_modules/whatwg-url/package.json").good();
}

TEST(UrlTable, AgreesWithStoredReference) { check_table(load_table(), "table"); }

// A URL written by the module reads back as the same URL: hosts above all, whose ASCII form must
// be one that the host parser takes again.
TEST(UrlTable, SerialisedUrlsReadBackTheSame) {
  const json table = load_table();
  for (const auto& c : table["urls"]) {
    if (c.contains("base") || c["expect"].contains("failure")) continue;
    auto url = Url::parse(c["input"].get<std::string>());
    ASSERT_TRUE(url) << c["input"].dump();
    auto again = Url::parse(url->href());
    ASSERT_TRUE(again) << c["input"].dump() << " gave " << url->href() << ", which fails: " << again.error();
    EXPECT_EQ(again->href(), url->href()) << c["input"].dump();
    EXPECT_EQ(again->host(), url->host()) << c["input"].dump();
  }
}

TEST(UrlTable, AgreesWithReferenceNow) {
  if (!have_reference()) GTEST_SKIP() << "node or whatwg-url (scripts/bootstrap installs it) is missing";
  std::string command = "'" + NODE + "' '" + SOURCE + "/tests/net/url_reference.mjs'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
  ASSERT_TRUE(pipe);
  std::string text;
  char chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0;) text.append(chunk, n);
  check_table(json::parse(text), "whatwg-url");
}

// The reference reports every failure as "Invalid URL"; these are told apart by hand.
TEST(UrlParse, FailureTexts) {
  struct Case {
    const char* input;
    const char* base;
    const char* error;
  };
  const Case cases[] = {
      {"http://", nullptr, "empty host"},
      {"http://user@/x", nullptr, "empty host"},
      {"http://:80/", nullptr, "empty host"},
      {"https://%C2%AD/", nullptr, "empty host"},
      {"http://\u00E9.xn--zz/", nullptr, "invalid international domain name"},
      {"http://%ff.com/", nullptr, "invalid international domain name"},
      {"http://\u05D0.1a/", nullptr, "invalid international domain name"},
      {"http://\u0301a/", nullptr, "invalid international domain name"},
      {"http://\u00E9%00/", nullptr, "invalid domain character"},
      {"http://a\u200Cb.com/", nullptr, "invalid international domain name"},
      {"http://h:65536/", nullptr, "invalid port number"},
      {"http://h:99999999999999999999/", nullptr, "invalid port number"},
      {"http://h:8a/", nullptr, "invalid port number"},
      {"sc://h:-1/", nullptr, "invalid port number"},
      {"http://256.0.0.1/", nullptr, "invalid IPv4 address"},
      {"http://1.2.3.4.5/", nullptr, "invalid IPv4 address"},
      {"http://foo.09/", nullptr, "invalid IPv4 address"},
      {"http://4294967296/", nullptr, "invalid IPv4 address"},
      {"http://[::1/", nullptr, "invalid IPv6 address"},
      {"http://[1::2::3]/", nullptr, "invalid IPv6 address"},
      {"sc://[x]/", nullptr, "invalid IPv6 address"},
      {"http://[::1.2.3.256]/", nullptr, "invalid IPv6 address"},
      {"http://a b/", nullptr, "invalid domain character"},
      {"http://a%25b/", nullptr, "invalid domain character"},
      {"http://a^b/", nullptr, "invalid domain character"},
      {"sc://a<b/", nullptr, "invalid domain character"},
      {"/pay/cs_1", nullptr, "relative URL without a base"},
      {"not a url", nullptr, "relative URL without a base"},
      {"", nullptr, "relative URL without a base"},
      {"x", "sc:opaque", "relative URL with a cannot-be-a-base base"},
  };
  for (const auto& c : cases) {
    std::optional<Url> base;
    if (c.base) base = Url::parse(c.base).value();
    auto url = Url::parse(c.input, base ? &*base : nullptr);
    ASSERT_FALSE(url) << c.input << " gave " << url->href();
    EXPECT_EQ(url.error(), c.error) << c.input;
  }
}

TEST(UrlParse, HostKinds) {
  struct Case {
    const char* input;
    HostKind kind;
    const char* host;
  };
  const Case cases[] = {
      {"https://ID.Nuvrek.COM:8443/realms/x", HostKind::Domain, "id.nuvrek.com"},
      {"http://0x7f.1/", HostKind::Ipv4, "127.0.0.1"},
      {"http://[0:0::1]/", HostKind::Ipv6, "[::1]"},
      {"sc://Opaque.Host/", HostKind::Opaque, "Opaque.Host"},
      {"file:///x", HostKind::Empty, ""},
      {"sc:///x", HostKind::Empty, ""},
      {"mailto:a@b", HostKind::None, ""},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url.error();
    EXPECT_EQ(url->host_kind(), c.kind) << c.input;
    EXPECT_EQ(url->host(), c.host) << c.input;
  }
}

// Bytes that are not UTF-8 cannot travel through the JSON table.
TEST(UrlParse, InvalidUtf8ReadsAsReplacementCharacter) {
  auto url = Url::parse(
      "http://h/a\xFF"
      "b\xE2\x82?q\xC3#f\x80");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url->href(), "http://h/a%EF%BF%BDb%EF%BF%BD?q%EF%BF%BD#f%EF%BF%BD");
  EXPECT_EQ(form::parse("a\xFF=%FF%E2%82"), (form::Pairs{{"a\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"}}));
}

// An opaque path reads back the same from its serialisation, also once its query is removed: a
// space right before "?" or "#" is kept as "%20" (a space at the end would be trimmed away).
TEST(UrlParse, OpaquePathsReadBackTheSame) {
  const std::pair<const char*, const char*> cases[] = {
      {"non-special:opaque  ?hi", "non-special:opaque %20"}, {"sc:a ?b", "sc:a%20"},   {"sc: ?x", "sc:%20"},
      {"mailto:a b  ?subject=x", "mailto:a b %20"},          {"sc:a #f", "sc:a%20#f"},
  };
  for (const auto& [input, without_query] : cases) {
    auto url = Url::parse(input);
    ASSERT_TRUE(url) << input << ": " << url.error();
    EXPECT_EQ(Url::parse(url->href()).value().href(), url->href()) << input;
    url->set_query(std::nullopt);
    EXPECT_EQ(url->href(), without_query) << input;
    EXPECT_EQ(Url::parse(url->href()).value().href(), without_query) << input;
  }
}

TEST(UrlParse, QueryCanBeReplaced) {
  auto url = Url::parse("https://id.example/auth?x=1#frag").value();
  // query() comes without its "?", so the old text can be extended with "&"; the dereference needs
  // a URL that has a query. The serializer writes the space in the scope as "+".
  url.set_query(*url.query() + "&" + form::serialize({{"scope", "openid profile"}}));
  EXPECT_EQ(url.href(), "https://id.example/auth?x=1&scope=openid+profile#frag");
  // nullopt removes the "?" as well and leaves the fragment in place.
  url.set_query(std::nullopt);
  EXPECT_EQ(url.href(), "https://id.example/auth#frag");
}

}  // namespace
