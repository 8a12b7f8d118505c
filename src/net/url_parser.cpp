// The URL parser: the state machine that reads a URL, relative to a base when given.
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/utf8.hpp"
#include "net/detail/url_host.hpp"
#include "net/detail/url_text.hpp"
#include "net/url.hpp"

namespace nuvrek {

using namespace url_detail;

namespace {

// ---- path helpers ----------------------------------------------------------------------

bool windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool normalized_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }
bool starts_with_drive_letter(std::string_view s) {
  // The letter pair must end the text or be followed by a delimiter: "C:/x" and "C|" qualify,
  // "C:x" does not.
  if (s.size() < 2 || !windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
  // Percent-encoded dots count as dots in any letter case, so "%2E." also climbs one level.
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

}  // namespace

// ---- the parser --------------------------------------------------------------------------

class UrlParser {
 public:
  // The input is owned, while base is only pointed at and has to outlive run().
  UrlParser(std::string input, const Url* base) : in_(std::move(input)), base_(base) {}
  Result<Url> run();

 private:
  enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };
  // The byte at pointer + k, or -1 past the end.
  int at(std::ptrdiff_t k = 0) const {
    // The signed index lets the pointer stand at -1 between steps, and a lookahead past the end
    // reads as -1, which no real byte equals.
    std::ptrdiff_t i = p_ + k;
    return (i >= 0 && i < static_cast<std::ptrdiff_t>(in_.size())) ? static_cast<unsigned char>(in_[i]) : -1;
  }
  std::string_view remaining() const {
    std::size_t i = static_cast<std::size_t>(p_) + 1;
    return i <= in_.size() ? std::string_view(in_).substr(i) : std::string_view();
  }
  std::string_view from_pointer() const {
    return static_cast<std::size_t>(p_) <= in_.size() ? std::string_view(in_).substr(p_) : std::string_view();
  }
  // std::get throws if the path is opaque. The states that call this are reached only with a list
  // of segments: NoScheme turns an opaque base away from them, and special schemes do not enter
  // OpaquePath.
  std::vector<std::string>& segments() { return std::get<0>(url_.path_); }
  void shorten_path() {
    auto& path = segments();
    // A drive letter that is the sole segment of a file URL stays, so ".." cannot climb above
    // "C:". On an empty path the call does nothing.
    if (url_.scheme_ == "file" && path.size() == 1 && normalized_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }
  // At "?" or "#": starts the query or the fragment. Whether it did.
  bool begins_query_or_fragment(int c, State& state) {
    if (c == '?') {
      // Engaging the optional here marks the query as present even if no byte follows, and
      // discards one copied from the base.
      url_.query_ = std::string();
      state = State::Query;
      return true;
    }
    if (c == '#') {
      url_.fragment_ = std::string();
      state = State::Fragment;
      return true;
    }
    return false;
  }
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  std::string in_;
  const Url* base_;
  Url url_;
  std::ptrdiff_t p_ = 0;
};

// Each pass handles one byte, and the loop header then advances the pointer. A state that wants
// its successor to see the same byte steps back first. The end of the input is a step of its own,
// with c at -1, where buffered text is flushed. The buffer carries text between states, so a state
// that finishes with it has to clear it.
Result<Url> UrlParser::run() {
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  bool special = false;

  for (;; ++p_) {
    int c = at();
    switch (state) {
      case State::SchemeStart:
        if (c != -1 && is_alpha(c)) {
          buffer += ascii_lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p_;
        }
        break;

      case State::Scheme:
        if (c != -1 && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          url_.scheme_ = buffer;
          special = special_scheme(buffer);
          buffer.clear();
          if (url_.scheme_ == "file") {
            state = State::File;
          } else if (special && base_ && base_->scheme_ == url_.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {
            state = State::PathOrAuthority;
            // Lands on the slash after the colon, which the loop then passes, so PathOrAuthority
            // looks at the byte after it: another slash means an authority, anything else begins
            // the path.
            ++p_;
          } else {
            // Storing a string switches the path variant to its opaque form, which
            // has_opaque_path() reports and which later blocks most relative references.
            url_.path_ = std::string();
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // The text was not a scheme after all, so reading restarts: the loop raises -1 to 0.
          // "foo/bar" gets here at its slash and is read again as a relative reference.
          p_ = -1;
        }
        break;

      case State::NoScheme:
        if (!base_) return failure(NO_BASE);
        // An opaque path has no segments to resolve against; just a fragment can be replaced, with
        // the rest taken from the base.
        if (base_->has_opaque_path() && c != '#') return failure(OPAQUE_BASE);
        if (base_->has_opaque_path()) {
          url_.scheme_ = base_->scheme_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          url_.fragment_ = std::string();
          state = State::Fragment;
        } else {
          state = base_->scheme_ == "file" ? State::File : State::Relative;
          --p_;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining().starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state = State::Relative;
          --p_;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p_;
        }
        break;

      case State::Relative:
        url_.scheme_ = base_->scheme_;
        // Coming from NoScheme, special is still false, so it has to be derived from the base's
        // scheme before the backslash test below uses it.
        special = special_scheme(url_.scheme_);
        if (c == '/' || (special && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          copy_authority_from_base();
          url_.path_ = base_->path_;
          // The base's query survives if the input is empty or starts with "#". A "?" replaces it,
          // and a path drops it.
          url_.query_ = base_->query_;
          if (!begins_query_or_fragment(c, state) && c != -1) {
            url_.query_.reset();
            // Removes the base's last segment, so "c" against "/a/b" gives "/a/c".
            shorten_path();
            state = State::Path;
            --p_;
          }
        }
        break;

      case State::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // The base's path is deliberately not copied: the input began with a slash, so its path
          // starts at the root.
          copy_authority_from_base();
          state = State::Path;
          --p_;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        p_ += c == '/' && remaining().starts_with('/') ? 1 : -1;  // past the second slash, or back
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p_;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // Another "@" means the previous one belonged to the credentials, so it is put back in
          // encoded form. With "a@b@h" the second pass handles "%40b", and the host is "h".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char ch : buffer) {
            // The first colon separates user name from password; later ones go into the password.
            // The flag outlives this loop so that text from a later "@" still joins the password.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_into(password_token_seen ? url_.password_ : url_.username_, std::string_view(&ch, 1),
                        EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // Credentials must be followed by a host, whatever the scheme.
          if (at_sign_seen && buffer.empty()) return failure(EMPTY_HOST);
          // Whether an "@" follows is known only at the delimiter, so the text after the last one
          // is read again as a host. For "ab:80/" the buffer holds 5 bytes; going back 6 and
          // letting the loop add 1 lands on "a".
          p_ -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Host:
        // Inside brackets a colon belongs to an IPv6 address and does not start the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return failure(EMPTY_HOST);
          auto host = parse_host(buffer, special);
          if (!host) return failure(host.error());
          url_.host_ = std::move(host.value());
          buffer.clear();
          state = State::Port;
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // Leaves the delimiter to PathStart, which needs it to tell a path from a query or a
          // fragment.
          --p_;
          if (special && buffer.empty()) return failure(EMPTY_HOST);
          if (buffer.empty()) {
            // A non-special URL may have an empty host, which differs from having none: href()
            // still writes its "//".
            url_.host_ = Url::EmptyHost{};
          } else {
            auto host = parse_host(buffer, special);
            if (!host) return failure(host.error());
            url_.host_ = std::move(host.value());
          }
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (c != -1 && is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Tested after each digit, so the number cannot overflow however long the text is.
              // Leading zeros are harmless: "0080" is 80.
              if (port > 65535) return failure(BAD_PORT);
            }
            auto def = default_port(url_.scheme_);
            // A default port is not stored, so a URL that spells it out serialises like one
            // without it.
            if (def && *def == port) url_.port_.reset();
            else url_.port_ = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p_;
        } else {
          return failure(BAD_PORT);
        }
        break;

      case State::File:
        // NoScheme can lead here without a scheme having been stored, so the state sets it along
        // with the special flag.
        url_.scheme_ = "file";
        special = true;
        url_.host_ = Url::EmptyHost{};
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (!begins_query_or_fragment(c, state) && c != -1) {
            url_.query_.reset();
            // A drive letter in the input replaces the base's whole path, while other text
            // replaces just the last segment. Against "/C:/a", "D|/x" gives "/D:/x".
            if (!starts_with_drive_letter(from_pointer())) shorten_path();
            else segments().clear();
            state = State::Path;
            --p_;
          }
        } else {
          state = State::Path;
          --p_;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base_ && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            const auto* base_path = std::get_if<std::vector<std::string>>(&base_->path_);
            // A path from the root keeps the base's drive unless it names its own: "/x" against
            // "/C:/a/b" becomes "/C:/x".
            if (!starts_with_drive_letter(from_pointer()) && base_path && !base_path->empty() &&
                normalized_drive_letter((*base_path)[0]))
              segments().push_back((*base_path)[0]);
          }
          state = State::Path;
          --p_;
        }
        break;

      case State::FileHost:
        if (c == -1 || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p_;
          if (windows_drive_letter(buffer)) {
            // What looked like a host is a drive. The buffer is left filled on purpose: Path
            // continues with it and pushes "C:" at the delimiter.
            state = State::Path;  // the buffer is the path's first segment
          } else if (buffer.empty()) {
            url_.host_ = Url::EmptyHost{};
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, true);
            if (!host) return failure(host.error());
            auto* domain = std::get_if<Url::Domain>(&host.value());
            // For file URLs "localhost" equals no host name, so both spellings serialise with an
            // empty host.
            if (domain && domain->name == "localhost") url_.host_ = Url::EmptyHost{};
            else url_.host_ = std::move(host.value());
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (special) {
          // A special URL enters Path even at the end of the input, where the empty buffer is
          // pushed as a segment. That gives it at least "/", while a non-special URL can keep an
          // empty path.
          state = State::Path;
          if (c != '/' && c != '\\') --p_;
        } else if (!begins_query_or_fragment(c, state) && c != -1) {
          state = State::Path;
          if (c != '/') --p_;
        }
        break;

      case State::Path:
        if (c == -1 || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          bool slash = c == '/' || (special && c == '\\');
          if (double_dot(buffer)) {
            shorten_path();
            // A dot segment at the end still leaves a trailing slash: "/a/b/.." becomes "/a/". If
            // a slash follows, the next segment supplies that slash itself.
            if (!slash) segments().emplace_back();
          } else if (single_dot(buffer)) {
            if (!slash) segments().emplace_back();
          } else {
            // Only the first segment of a file path can be a drive; "C|" is stored as "C:", the
            // form that shorten_path() protects.
            if (url_.scheme_ == "file" && segments().empty() && windows_drive_letter(buffer)) buffer[1] = ':';
            segments().push_back(buffer);
          }
          buffer.clear();
          begins_query_or_fragment(c, state);
        } else {
          char ch = static_cast<char>(c);
          encode_into(buffer, std::string_view(&ch, 1), EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (!begins_query_or_fragment(c, state) && c != -1) {
          // A space right before the query or the fragment is written "%20", so that the path
          // reads back the same once it is serialised (a space at the end would be trimmed).
          if (c == ' ' && (at(1) == '?' || at(1) == '#')) {
            std::get<1>(url_.path_) += "%20";
          } else {
            char ch = static_cast<char>(c);
            encode_into(std::get<1>(url_.path_), std::string_view(&ch, 1), EncodeSet::C0);
          }
        }
        break;

      case State::Query:
        if (c == '#' || c == -1) {
          // The query is collected raw and encoded in one go at its end, with the set that the
          // scheme calls for. A further "?" is ordinary text here.
          encode_into(*url_.query_, buffer, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer.clear();
          if (c == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Fragment:
        if (c != -1) {
          char ch = static_cast<char>(c);
          encode_into(*url_.fragment_, std::string_view(&ch, 1), EncodeSet::Fragment);
        }
        break;
    }
    // Tested after the switch so that the end of the input reaches a state once. A state that
    // stepped back keeps the loop alive for its successor. The cast matters: compared as unsigned,
    // -1 would end the loop at once.
    if (p_ >= static_cast<std::ptrdiff_t>(in_.size())) break;
  }
  // The result is moved out, so a parser object serves for one run.
  return std::move(url_);
}

Result<Url> Url::parse(std::string_view input, const Url* base) {
  // Leading and trailing C0 controls and spaces go, then every tab and newline.
  std::size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string cleaned;
  cleaned.reserve(end - begin);
  // Tabs and newlines vanish even inside the text, so a URL broken over two lines is joined;
  // spaces inside it remain for the states to encode or refuse.
  for (char c : input.substr(begin, end - begin))
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;

  UrlParser parser(utf8::lossy(cleaned), base);
  auto url = parser.run();
  // Measured on the serialised form, because percent-encoding can turn one byte of input into
  // three.
  if (url && url->href().size() > std::numeric_limits<std::uint32_t>::max()) return failure(TOO_LONG);
  return url;
}

}  // namespace nuvrek
