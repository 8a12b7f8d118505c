// The URL's accessors and serialisation, and the helpers over URLs.
#include "net/url.hpp"

#include "net/detail/url_host.hpp"
#include "net/detail/url_text.hpp"

namespace nuvrek {

using namespace url_detail;

bool Url::is_special() const { return special_scheme(scheme_); }

// The case numbers are positions in the Host variant, so reordering its alternatives changes the
// answers here without a compile error. EmptyHost, at index 4, falls to the default.
HostKind Url::host_kind() const {
  if (!host_) return HostKind::None;
  switch (host_->index()) {
    case 0: return HostKind::Domain;
    case 1: return HostKind::Ipv4;
    case 2: return HostKind::Ipv6;
    case 3: return HostKind::Opaque;
    default: return HostKind::Empty;
  }
}

std::string Url::host() const { return host_ ? serialize_host(*host_) : std::string(); }

std::string Url::path() const {
  if (const auto* opaque = std::get_if<std::string>(&path_)) return *opaque;
  std::string out;
  // The slash goes before the segment, so a trailing slash is stored as an empty last segment:
  // {"a", ""} gives "/a/", and no segments give an empty string.
  for (const auto& segment : std::get<0>(path_)) out += "/" + segment;
  return out;
}

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += "@";
    }
    out += serialize_host(*host_);
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (const auto* segs = std::get_if<std::vector<std::string>>(&path_);
             segs && segs->size() > 1 && (*segs)[0].empty()) {
    out += "/.";  // keeps "//" at the start of the path from reading as an authority
  }
  out += path();
  // An engaged but empty query still writes its "?", which keeps "/p?" distinct from "/p". The
  // fragment works the same way.
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // The path of a blob URL is itself a URL, so it is parsed again for its origin. Testing for
    // http or https before the call stops the recursion after one level.
    auto inner = Url::parse(path());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    std::string out = scheme_ + "://" + host();
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
    return out;
  }
  return "null";
}

bool is_https_or_loopback_http(const Url& url) {
  if (url.scheme() == "https") return true;
  if (url.scheme() != "http") return false;
  // The kind is tested first so that a domain that merely begins with "127." is refused.
  if (url.host_kind() == HostKind::Ipv4) return url.host().rfind("127.", 0) == 0;
  return url.host_kind() == HostKind::Ipv6 && url.host() == "[::1]";
}

std::string path_segment(std::string_view text) {
  const bool dots_only = text == "." || text == "..";
  std::string out;
  for (const char ch : text) {
    // As unsigned, the bytes of a non-ASCII character are 0x80 or more and fail the ranges below;
    // a plain char may be negative.
    const auto b = static_cast<unsigned char>(ch);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                       b == '_' || b == '~' || (b == '.' && !dots_only);
    if (plain) out += ch;
    else percent_encode_byte(out, b);
  }
  return out;
}

}  // namespace nuvrek
