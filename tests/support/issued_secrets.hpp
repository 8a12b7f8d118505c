#pragma once
// The secrets of a test run and the check that none of them reached the launcher's output.
//
// The local provider (dev/idp) appends every authorization code, token and PKCE verifier it hands
// out or receives to the file named by NUVREK_IDP_ISSUED_LOG, "{kind} {value}" a line; a test may
// add secrets of its own (a bridge secret). secrets_in(text, secrets) names each secret that the
// text holds: the whole value, or for a JWT its payload or its signature.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace nuvrek::testing {

struct IssuedSecret {
  std::string kind;  // "access_token", "refresh_token", "id_token", "authorization_code", "code_verifier", ...
  std::string value;
};

inline std::vector<IssuedSecret> read_issued_secrets(const std::filesystem::path& log) {
  std::vector<IssuedSecret> out;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const auto space = line.find(' ');
    if (space != std::string::npos && space + 1 < line.size())
      out.push_back({line.substr(0, space), line.substr(space + 1)});
  }
  return out;
}

// "{kind} (…last 6 characters)" for each secret found in text; the secret itself is not repeated.
inline std::vector<std::string> secrets_in(const std::string& text, const std::vector<IssuedSecret>& secrets) {
  std::vector<std::string> found;
  for (const auto& s : secrets) {
    std::vector<std::string> pieces = {s.value};
    const auto first = s.value.find('.');
    const auto second = first == std::string::npos ? std::string::npos : s.value.find('.', first + 1);
    if (second != std::string::npos) {
      pieces.push_back(s.value.substr(first + 1, second - first - 1));
      pieces.push_back(s.value.substr(second + 1));
    }
    for (const auto& p : pieces) {
      if (p.size() >= 16 && text.find(p) != std::string::npos) {
        found.push_back(s.kind + " (…" + s.value.substr(s.value.size() - 6) + ")");
        break;
      }
    }
  }
  return found;
}

}  // namespace nuvrek::testing
