#pragma once
// Domain to ASCII as URLs need it: an ASCII domain in lower case as written, any other through
// UTS #46 ToASCII (ICU's, non-transitional, CheckBidi and CheckJoiners on; CheckHyphens,
// UseSTD3ASCIIRules and VerifyDnsLength off).
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace nuvrek::url_detail {

// The domain in ASCII, or "invalid international domain name".
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace nuvrek::url_detail
