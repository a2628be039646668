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

}  // namespace vzplat
