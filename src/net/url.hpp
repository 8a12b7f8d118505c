#pragma once
// URLs as browsers read them: parsing, resolution against a base and serialisation after the
// WHATWG URL Standard, with the application/x-www-form-urlencoded format beside it.
//
//   auto url = Url::parse("HTTPS://Bücher.example:443/a/../b?q=1");
//   if (!url) return fail(url.error());         // e.g. "invalid port number"
//   url->href();                                // "https://xn--bcher-kva.example/b?q=1"
//   url->host();                                // "xn--bcher-kva.example"
//
//   form_urlencoded::serialize({{"scope", "openid profile"}});   // "scope=openid+profile"
//   form_urlencoded::parse("a=1&b=x+y");                         // {{"a","1"}, {"b","x y"}}
//
// Input is UTF-8; invalid sequences are read as U+FFFD. A domain written in ASCII is kept as
// written, in lower case; any other goes to ASCII through ICU's UTS #46 processing, with the
// flags the URL Standard's domain to ASCII uses (non-transitional, CheckBidi, CheckJoiners; no
// hyphen, STD3 or DNS-length checks). The one known difference from the standard's reference
// implementation comes from the Unicode version of the system's ICU (15.0 in Debian 12): a
// code point assigned in a later version makes a name fail with "invalid international domain
// name", and the five whose properties changed since (U+1806, valid now; U+1B3A, U+1B3C, U+1B42
// and U+1171E, spacing marks now) keep their 15.0 ones. The mappings that changed since are
// applied here ("ẞ" is "xn--zca").
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace nuvrek {

enum class HostKind {
  None,    // no host at all ("mailto:x", "sc:/p")
  Empty,   // an empty host ("file:///p", "sc:///p")
  Domain,  // a domain, already in ASCII and lower case
  Ipv4,
  Ipv6,
  Opaque,  // the host of a non-special URL, percent-encoded as written
};

class Url {
 public:
  // Parses input, relative to base when given. Failure texts: "empty host",
  // "invalid international domain name", "invalid port number", "invalid IPv4 address",
  // "invalid IPv6 address", "invalid domain character", "relative URL without a base",
  // "relative URL with a cannot-be-a-base base", "URLs more than 4 GB are not supported".
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  // The whole URL in its serialised form.
  std::string href() const;
  // Scheme without ":", lower case.
  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  HostKind host_kind() const;
  // The host as serialised: lower-case ASCII domain, dotted IPv4, IPv6 in brackets with
  // "::" compression; empty when there is no host.
  std::string host() const;
  // The port, when one was given that is not the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  // The serialised path: "/a/b" for hierarchical paths, the text itself for opaque ones.
  std::string path() const;
  bool has_opaque_path() const { return std::holds_alternative<std::string>(path_); }
  // Query and fragment without "?" and "#"; nullopt when absent (not the same as empty).
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  // "scheme://host[:port]" for http, https, ws, wss and ftp (and blob: URLs over http(s)),
  // "null" for every other URL.
  std::string origin() const;
  bool is_special() const;

  // Replaces the query (nullopt removes it). The text is taken as already encoded.
  void set_query(std::optional<std::string> query) { query_ = std::move(query); }

  struct Ipv4 {
    std::uint32_t address = 0;
  };
  struct Ipv6 {
    std::array<std::uint16_t, 8> pieces{};
  };
  struct Domain {
    std::string name;
  };
  struct OpaqueHost {
    std::string text;
  };
  struct EmptyHost {};
  using Host = std::variant<Domain, Ipv4, Ipv6, OpaqueHost, EmptyHost>;

 private:
  friend class UrlParser;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<Host> host_;
  std::optional<std::uint16_t> port_;
  std::variant<std::vector<std::string>, std::string> path_;  // segments, or an opaque path
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Whether an address that a peer sent may be handed to the browser or a window: https, or http
// to this machine (an IPv4 address in 127.0.0.0/8, or [::1]).
bool is_https_or_loopback_http(const Url& url);

namespace form_urlencoded {
using Pairs = std::vector<std::pair<std::string, std::string>>;
// Names and values joined as "name=value" with "&" between pairs: ASCII letters, digits and
// "*-._" stay, a space becomes "+", every other byte becomes "%XX" (upper-case hex).
std::string serialize(const Pairs& pairs);
// Splits at "&" (empty pieces skipped), then at the first "=" (none: empty value), "+" to
// space, percent-decodes, and reads the bytes as UTF-8 with U+FFFD for invalid sequences.
Pairs parse(std::string_view bytes);
}  // namespace form_urlencoded

// A text as one path segment of a URL: ASCII letters, digits and "-._~" stay, every other byte
// becomes "%XX" (upper-case hex), and so do the dots of "." and "..", so that the text can
// neither split into segments nor climb out of its folder.
std::string path_segment(std::string_view text);

}  // namespace nuvrek
