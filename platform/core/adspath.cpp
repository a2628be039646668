#include "core/adspath.h"

namespace vzplat {
namespace {

constexpr WCHAR kSlash = '/';
constexpr WCHAR kBackslash = '\\';
constexpr WCHAR kEquals = '=';

// The first "/" not escaped by a backslash, or npos.
size_t FirstUnescapedSlash(const WString& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == kBackslash)
      ++i;
    else if (s[i] == kSlash)
      return i;
  }
  return WString::npos;
}

// "\/" back to "/"; every other escape stays as the directory needs it.
WString UnescapeDn(const WString& s) {
  WString out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == kBackslash && i + 1 < s.size()) {
      // Drops the backslash only before a slash: "CN=a\/b\,c" becomes "CN=a/b\,c". A lone
      // backslash at the end is copied by the other branch.
      if (s[i + 1] != kSlash) out += kBackslash;
      out += s[++i];
    } else {
      out += s[i];
    }
  }
  return out;
}

bool HasPrefix(const WString& p) {
  static const char kPrefix[] = "ldap://";
  if (p.size() < 7) return false;
  for (size_t i = 0; i < 7; ++i) {
    WCHAR c = p[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<WCHAR>(c - 'A' + 'a');
    if (c != static_cast<WCHAR>(kPrefix[i])) return false;
  }
  return true;
}

}  // namespace

bool SplitAdsPath(const WString& path, AdsPathParts* out) {
  *out = AdsPathParts();
  if (!HasPrefix(path)) return false;
  WString rest = path.substr(7);
  if (rest.empty()) return false;
  size_t slash = FirstUnescapedSlash(rest);
  WString head = slash == WString::npos ? rest : rest.substr(0, slash);
  if (head.find(kEquals) != WString::npos) {
    out->dn = UnescapeDn(rest);
  } else if (slash == WString::npos) {
    out->server = rest;
  } else {
    out->serverForm = true;
    out->server = head;
    out->dn = UnescapeDn(rest.substr(slash + 1));
  }
  return true;
}

// "CN=a/b" becomes "CN=a\/b", and a second pass changes nothing.
WString EscapeDnForPath(const WString& dn) {
  WString out;
  out.reserve(dn.size());
  for (size_t i = 0; i < dn.size(); ++i) {
    // An escape pair stays whole ("\/" already reads back as "/").
    if (dn[i] == kBackslash && i + 1 < dn.size()) {
      out += dn[i];
      out += dn[++i];
    } else {
      if (dn[i] == kSlash) out += kBackslash;
      out += dn[i];
    }
  }
  return out;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

std::string TrimSpaces(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

bool ParseDn(const WString& dn, std::vector<DnRdn>* out) {
  out->clear();
  const std::string s = ToUtf8(dn);
  std::vector<DnRdn> rdns(1);
  DnAttribute atv;
  std::string raw;          // the text of the current type or value
  std::vector<bool> taken;  // per value byte: written escaped
  bool inValue = false;     // past the "=" of the current attribute
  for (size_t i = 0; i <= s.size(); ++i) {
    bool end = i == s.size();
    char c = end ? ',' : s[i];
    if (!inValue) {
      if (c == '=') {
        atv.type = TrimSpaces(raw);
        if (atv.type.empty()) return false;
        raw.clear();
        taken.clear();
        inValue = true;
      } else if (c == ',' || c == '+' || c == '\\') {
        return false;
      } else {
        raw += c;
      }
      continue;
    }
    if (c == '\\') {
      if (i + 1 >= s.size()) return false;
      int hi = HexDigit(s[i + 1]);
      int lo = i + 2 < s.size() ? HexDigit(s[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        raw += static_cast<char>(hi * 16 + lo);
        i += 2;
      } else {
        raw += s[++i];
      }
      taken.push_back(true);
    } else if (c == ',' || c == '+') {
      // Spaces around a value are not part of it unless escaped.
      size_t b = 0;
      size_t e = raw.size();
      while (b < e && raw[b] == ' ' && !taken[b]) ++b;
      while (e > b && raw[e - 1] == ' ' && !taken[e - 1]) --e;
      atv.value = raw.substr(b, e - b);
      if (!ValidUtf8(atv.value)) return false;
      rdns.back().push_back(atv);
      atv = DnAttribute();
      raw.clear();
      inValue = false;
      if (c == ',' && !end) rdns.emplace_back();
    } else {
      raw += c;
      taken.push_back(false);
    }
  }
  *out = std::move(rdns);
  return true;
}

WString CanonicalDn(const WString& dn) {
  std::vector<DnRdn> rdns;
  if (!ParseDn(dn, &rdns)) return dn;
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t r = 0; r < rdns.size(); ++r) {
    if (r > 0) out += ',';
    for (size_t a = 0; a < rdns[r].size(); ++a) {
      if (a > 0) out += '+';
      for (char c : rdns[r][a].type) out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
      out += '=';
      // Every byte that could be read as more than itself, as two hex digits.
      for (char c : rdns[r][a].value) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80 && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                         (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == '_')) {
          out += c;
        } else if (b >= 0x80) {
          out += c;
        } else {
          out += '\\';
          out += kHex[b >> 4];
          out += kHex[b & 15];
        }
      }
    }
  }
  return ToW(out);
}

}  // namespace vzplat
