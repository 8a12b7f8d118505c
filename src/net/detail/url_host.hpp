#pragma once
// Hosts: the host parser (IPv6 in brackets, opaque hosts of non-special URLs, domains through
// domain to ASCII, IPv4 addresses in their decimal, octal and hexadecimal forms) and the host
// serialiser.
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "net/url.hpp"

namespace nuvrek::url_detail {

// The host of a URL from its text as written (percent-encoded, not empty); special says
// whether the scheme is special.
Result<Url::Host> parse_host(std::string_view input, bool special);

std::string serialize_host(const Url::Host& host);

}  // namespace nuvrek::url_detail
