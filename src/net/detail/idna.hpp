#pragma once
// Domain to ASCII: UTS #46 ToASCII for one domain (non-transitional; CheckHyphens,
// UseSTD3ASCIIRules and VerifyDnsLength off), as hosts of special URLs need it.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace nuvrek::url_detail {

// The domain in ASCII, or "invalid international domain name" ("invalid domain character" for
// a NUL in a label that needs converting).
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace nuvrek::url_detail
