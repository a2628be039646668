// Directory objects over LDAP: the IADs and IADsContainer views of one entry,
// and the enumerator of its children (a one-level search, paged).
#include <lber.h>
#include <ldap.h>

#include <algorithm>
#include <chrono>
#include <deque>

#include "core/adspath.h"
#include "live/ldap/entries.h"
#include "live/ldap/listing.h"
#include "live/ldap/search.h"
#include "live/ldap/session.h"
#include "live/ldap/walk_cost.h"
#include "live/live.h"
#include "live/lookahead.h"
#include "live/quiet_pipe.h"
#include "live/settings.h"

namespace vzplat::live {
namespace {

using Entry = DirEntry;
using Clock = std::chrono::steady_clock;

// The parent of a DN as the server writes it: all after the first unescaped comma.
std::string ParentOf(const std::string& dn) {
  for (size_t i = 0; i < dn.size(); ++i) {
    if (dn[i] == '\\') {
      ++i;
    } else if (dn[i] == ',') {
      return dn.substr(i + 1);
    }
  }
  return std::string();
}

constexpr int kPairsBeforePrefetch = 16;

HRESULT MakeBstr(const std::string& utf8, BSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = AllocBstr(ToW(utf8));
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

class LiveObject;

class LiveEnum final : public ComObject, public IEnumVARIANT {
 public:
  LiveEnum(std::shared_ptr<Session> s, std::string dn, std::unique_ptr<PendingListing> pending)
      : s_(std::move(s)), dn_(std::move(dn)), pending_(std::move(pending)) {}

  HRESULT QueryInterface(REFIID riid, void** out) override {
    return QueryEnumeratorView(*this, riid, this, out);
  }
  ULONG AddRef() override { return AddRefImpl(); }
  ULONG Release() override { return ReleaseImpl(); }
  HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* fetched) override;

 private:
  HRESULT ReadWhole();
  HRESULT FetchPage(PageBudget& budget);
  bool FromCache();
  void Learn(Clock::duration took);
  void Prefetch();
  void Serve(std::map<std::string, std::vector<Entry>> kids);

  std::shared_ptr<Session> s_;
  std::string dn_;
  std::unique_ptr<PendingListing> pending_;  // the listing sent with the bind
  std::unique_ptr<ListedNames> computers_;   // its computers' names, to be looked up together
  bool listed_ = false;
  bool sentAhead_ = false;  // the listing was the one sent with the bind
  std::deque<Entry> buffered_;
  Cookie cookie_;
  bool started_ = false;
  bool done_ = false;
  HRESULT failed_ = S_OK;
};

class LiveObject final : public ComObject, public IADs, public IADsContainer {
 public:
  LiveObject(std::shared_ptr<Session> s, Entry e, std::unique_ptr<PendingListing> pending = nullptr)
      : s_(std::move(s)), e_(std::move(e)), pending_(std::move(pending)) {}

  HRESULT QueryInterface(REFIID riid, void** out) override {
    return QueryDirectoryViews(*this, riid, this, this, out);
  }
  ULONG AddRef() override { return AddRefImpl(); }
  ULONG Release() override { return ReleaseImpl(); }

  HRESULT get_Class(BSTR* retval) override { return MakeBstr(e_.cls, retval); }
  HRESULT get_ADsPath(BSTR* retval) override {
    std::string dn = ToUtf8(EscapeDnForPath(ToW(e_.dn)));
    return MakeBstr("LDAP://" + (s_->server.empty() ? "" : s_->server + "/") + dn, retval);
  }
  HRESULT Get(BSTR bstrName, VARIANT* pvProp) override {
    if (pvProp == nullptr || bstrName == nullptr) return E_POINTER;
    VariantInit(pvProp);
    std::string prop = ToUtf8(bstrName);
    std::string value;
    if (EqualsNoCase(prop, "name")) {
      value = e_.name;
    } else if (EqualsNoCase(prop, "distinguishedName")) {
      value = e_.dn;
    } else {
      HRESULT hr = ReadOne(prop, &value);
      if (FAILED(hr)) return hr;
    }
    BSTR b = AllocBstr(ToW(value));
    if (b == nullptr) return E_OUTOFMEMORY;
    V_VT(pvProp) = VT_BSTR;
    V_BSTR(pvProp) = b;
    return S_OK;
  }
  HRESULT get__NewEnum(IUnknown** retval) override {
    if (retval == nullptr) return E_POINTER;
    *retval = static_cast<IEnumVARIANT*>(new LiveEnum(s_, e_.dn, std::move(pending_)));
    return S_OK;
  }

 private:
  // Any other single-valued property, read from the server.
  HRESULT ReadOne(const std::string& prop, std::string* value) {
    std::lock_guard<std::mutex> lock(s_->mutex);
    SearchRequest r;
    r.base = e_.dn;
    r.scope = LDAP_SCOPE_BASE;
    r.attrs = {prop};
    r.sizeLimit = 1;
    Message res;
    int rc = RunSearch(*s_, r, nullptr, &res);
    if (rc != LDAP_SUCCESS) {
      Broken(*s_);
      return Report(FromLdap(rc, ""));
    }
    LDAPMessage* e = ldap_first_entry(s_->ld, res.Get());
    Values v(e != nullptr ? ldap_get_values_len(s_->ld, e, prop.c_str()) : nullptr, {});
    if (!v || v.Get()[0] == nullptr) return E_ADS_PROPERTY_NOT_FOUND;
    value->assign(v.Get()[0]->bv_val, v.Get()[0]->bv_len);
    return S_OK;
  }

  std::shared_ptr<Session> s_;
  Entry e_;
  std::unique_ptr<PendingListing> pending_;  // for the first enumerator
};

// The listing in one answer (the one sent with the bind when still fresh);
// S_FALSE when it has to be paged.
HRESULT LiveEnum::ReadWhole() {
  std::lock_guard<std::mutex> lock(s_->mutex);
  int id = pending_ != nullptr ? pending_->Take() : -1;
  sentAhead_ = id >= 0;
  if (id < 0) id = SendWholeListing(*s_, dn_);
  if (id < 0) return S_FALSE;
  Failure f;
  Whole got = TakeWholeListing(*s_, id, &buffered_, &f);
  if (got == Whole::Paged) return S_FALSE;
  done_ = true;
  return got == Whole::Read ? S_OK : Report(f);
}

HRESULT LiveEnum::FetchPage(PageBudget& budget) {
  std::lock_guard<std::mutex> lock(s_->mutex);
  Control page;
  int rc = PageControl(s_->ld, kPageSize, cookie_, &page);
  if (rc != LDAP_SUCCESS) return Report(FromLdap(rc, ""));
  SearchRequest r;
  r.base = dn_;
  r.scope = LDAP_SCOPE_ONELEVEL;
  r.attrs = EntryAttrs();
  Message res;
  rc = RunSearch(*s_, r, page.Get(), &res);
  page.Reset();
  HRESULT hr = S_OK;
  if (rc != LDAP_SUCCESS) {
    hr = Report(FromLdap(rc, DiagnosticOf(s_->ld)));
  } else {
    size_t entries = 0;
    Failure refused;
    for (LDAPMessage* m = ldap_first_message(s_->ld, res.Get()); m != nullptr && SUCCEEDED(hr);
         m = ldap_next_message(s_->ld, m)) {
      int type = ldap_msgtype(m);
      if (type == LDAP_RES_SEARCH_ENTRY) {
        Entry e;
        ++entries;
        if (ReadEntry(s_->ld, m, &e, &refused))
          buffered_.push_back(std::move(e));
        else
          hr = Report(refused);
      } else if (type == LDAP_RES_SEARCH_RESULT) {
        std::string unused;
        int err = EndOfPage(s_->ld, m, &cookie_, &unused);
        if (err != LDAP_SUCCESS) hr = Report(FromLdap(err, ""));
      }
      // Continuation references (other naming contexts) are not children here.
    }
    if (SUCCEEDED(hr) && !budget.Page(entries, &refused)) hr = Report(refused);
  }
  if (!cookie_ || FAILED(hr)) done_ = true;
  if (FAILED(hr)) Broken(*s_);
  return hr;
}

bool LiveEnum::FromCache() {
  std::lock_guard<std::mutex> lock(s_->mutex);
  if (!s_->prefetched) return false;
  std::string key = LowerAscii(dn_);
  std::string base = LowerAscii(s_->boundDn);
  bool inside = key == base || (key.size() > base.size() &&
                                key.compare(key.size() - base.size(), base.size(), base) == 0 &&
                                key[key.size() - base.size() - 1] == ',');
  if (!inside) return false;
  auto it = s_->children.find(key);
  if (it != s_->children.end()) buffered_.assign(it->second.begin(), it->second.end());
  done_ = true;
  return true;
}

// Notes whether this answer came in objectGUID order, and what it took
// (zero: not timed); once enough answers did (and none failed to), the rest
// of the walk is read in one go.
void LiveEnum::Learn(Clock::duration took) {
  {
    std::lock_guard<std::mutex> lock(s_->mutex);
    ++s_->listings;
    s_->slowestListing = std::max(s_->slowestListing, took);
    for (size_t i = 1; i < buffered_.size(); ++i) {
      if (buffered_[i - 1].guid.size() != 16 || buffered_[i].guid.size() != 16 ||
          !(buffered_[i - 1].guid < buffered_[i].guid)) {
        s_->unordered = true;
        break;
      }
      ++s_->orderedPairs;
    }
    if (s_->unordered || s_->prefetchTried || s_->listings < 2 ||
        s_->orderedPairs < kPairsBeforePrefetch || !On(Setting::LdapPrefetch))
      return;
    s_->prefetchTried = true;
  }
  Prefetch();
}

// Asks for a page of the subtree read (cookie null: the first); answers
// the request's id, -1 when it could not be sent.
int SendSubtreePage(Session& s, const Cookie& cookie) {
  Control page;
  if (PageControl(s.ld, 1000, cookie, &page) != LDAP_SUCCESS) return -1;
  SearchRequest r;
  r.base = s.boundDn;
  r.scope = LDAP_SCOPE_SUBTREE;
  r.attrs = EntryAttrs();
  int id = -1;
  return SendSearch(s, r, page.Get(), &id) == LDAP_SUCCESS ? id : -1;
}

// The subtree read paged into *kids, *entries counting what it read. False
// when it failed: the walk goes on one level at a time.
bool ReadPagedSubtree(Session& s, std::map<std::string, std::vector<Entry>>* kids,
                      size_t* entries) {
  Cookie cookie;
  PageBudget budget;
  Failure refused;
  std::string unused;
  int id = SendSubtreePage(s, cookie);
  bool ok = id >= 0;
  bool refusedByServer = false;
  while (ok) {
    Message res;
    int rc = Await(s.ld, id, &res);
    if (rc == LDAP_SUCCESS) rc = EndOfPage(s.ld, res.Get(), &cookie, &unused);
    ok = rc == LDAP_SUCCESS;
    refusedByServer = rc > 0;
    // The next page is asked for before this one is read: the server
    // prepares it meanwhile.
    id = -1;
    if (ok && cookie)
      ok = budget.Page(static_cast<size_t>(ldap_count_entries(s.ld, res.Get())), &refused);
    if (ok && cookie) ok = (id = SendSubtreePage(s, cookie)) >= 0;
    for (LDAPMessage* m = ok ? ldap_first_entry(s.ld, res.Get()) : nullptr; m != nullptr && ok;
         m = ldap_next_entry(s.ld, m)) {
      Entry e;
      // An entry refused here is refused again by the one-level read.
      ok = ReadEntry(s.ld, m, &e, &refused);
      if (ok) ++*entries;
      if (ok && e.guid.size() == 16) (*kids)[LowerAscii(ParentOf(e.dn))].push_back(std::move(e));
    }
    if (id < 0) break;
  }
  if (ok) return true;
  // A page still asked for is dropped as it comes, and the connection is not
  // kept.
  if (id >= 0) ldap_abandon_ext(s.ld, id, nullptr, nullptr);
  Broken(s);
  // A server that answers a paged subtree read with a code of its own is
  // not asked again; a connection that failed says nothing of the server.
  if (refusedByServer) LearnSubtreeWay(s, SubtreeWay::OneLevel);
  return false;
}

void LiveEnum::Prefetch() {
  std::lock_guard<std::mutex> lock(s_->mutex);
  std::map<std::string, std::vector<Entry>> kids;
  SubtreeWay way = SubtreeWayOf(*s_);
  if (way == SubtreeWay::OneLevel) return;
  if (way == SubtreeWay::Whole) {
    std::deque<Entry> all;
    Failure refused;
    Whole got = ReadWholeSubtree(*s_, &all, &refused);
    if (got == Whole::Failed) return;  // the walk goes on one level at a time
    if (got == Whole::Read) {
      for (Entry& e : all)
        if (e.guid.size() == 16) kids[LowerAscii(ParentOf(e.dn))].push_back(std::move(e));
      Serve(std::move(kids));
      return;
    }
    LearnSubtreeWay(*s_, SubtreeWay::Paged);
  }
  Clock::time_point begun = Clock::now();
  PagedWalk walk;
  if (!ReadPagedSubtree(*s_, &kids, &walk.entries)) return;
  walk.read = Clock::now() - begun;
  walk.perListing = s_->slowestListing;
  Serve(std::move(kids));
  // This walk is served; later ones go one level at a time when that is
  // clearly cheaper here.
  if (CheaperOneLevel(walk)) LearnSubtreeWay(*s_, SubtreeWay::OneLevel);
}

void LiveEnum::Serve(std::map<std::string, std::vector<Entry>> kids) {
  for (auto& [parent, list] : kids)
    std::sort(list.begin(), list.end(),
              [](const Entry& a, const Entry& b) { return a.guid < b.guid; });
  s_->children = std::move(kids);
  s_->prefetched = true;
}

HRESULT LiveEnum::Next(ULONG celt, VARIANT* rgVar, ULONG* fetched) {
  if (fetched != nullptr) *fetched = 0;
  if (rgVar == nullptr) return E_POINTER;
  ULONG n = 0;
  while (n < celt) {
    if (!started_ && FromCache()) {
      started_ = true;
    }
    if (!started_) {
      // All pages at once: a paged search must not be left open while the
      // caller walks beneath its entries on the same connection (a server
      // keeps few paged searches per connection and drops the oldest).
      started_ = true;
      Clock::time_point begun = Clock::now();
      HRESULT hr = ReadWhole();
      PageBudget budget;
      while (!done_ && SUCCEEDED(hr)) hr = FetchPage(budget);
      if (FAILED(hr)) {
        failed_ = hr;
        buffered_.clear();
      } else {
        // One sent with the bind was partly answered meanwhile: not timed.
        Learn(sentAhead_ ? Clock::duration::zero() : Clock::now() - begun);
      }
    }
    if (started_ && !listed_) {
      listed_ = true;
      std::vector<std::string> names;
      for (const Entry& e : buffered_)
        if (LowerAscii(e.cls) == "computer") names.push_back(e.name);
      if (!names.empty()) computers_ = std::make_unique<ListedNames>(std::move(names));
    }
    if (buffered_.empty()) {
      if (FAILED(failed_) && n == 0) {
        HRESULT hr = failed_;
        failed_ = S_OK;
        return hr;
      }
      break;
    }
    Entry e = std::move(buffered_.front());
    buffered_.pop_front();
    auto* child = new LiveObject(s_, std::move(e));
    VariantInit(&rgVar[n]);
    V_VT(&rgVar[n]) = VT_DISPATCH;
    V_DISPATCH(&rgVar[n]) = static_cast<IADs*>(child);
    ++n;
  }
  if (fetched != nullptr) *fetched = n;
  return n == celt ? S_OK : S_FALSE;
}

// The bound object's own entry (the naming context when the path names none).
// Bound for its children, their listing is sent with it: the server answers
// both at once, and *pending holds the listing's answer for the enumerator.
bool ReadBound(const std::shared_ptr<Session>& session, const std::string& pathDn,
               bool withChildren, Entry* e, std::unique_ptr<PendingListing>* pending, Failure* f) {
  Session& s = *session;
  std::lock_guard<std::mutex> lock(s.mutex);
  std::string dn = pathDn.empty() ? s.namingContext : pathDn;
  SearchRequest r;
  r.base = dn;
  r.scope = LDAP_SCOPE_BASE;
  r.attrs = EntryAttrs();
  r.sizeLimit = 1;
  int id = -1, listing = -1, rc = LDAP_SUCCESS;
  {
    QuietPipe quiet;  // one hold for both requests
    rc = SendSearch(s, r, nullptr, &id);
    if (rc == LDAP_SUCCESS && withChildren) listing = SendWholeListing(s, dn);
  }
  Message res;
  if (rc == LDAP_SUCCESS) rc = Await(s.ld, id, &res);
  LDAPMessage* m = rc == LDAP_SUCCESS ? ldap_first_entry(s.ld, res.Get()) : nullptr;
  if (rc == LDAP_SUCCESS && m == nullptr) rc = LDAP_NO_SUCH_OBJECT;
  bool read = rc == LDAP_SUCCESS && ReadEntry(s.ld, m, e, f);
  res.Reset();
  if (read) {
    if (listing >= 0) *pending = std::make_unique<PendingListing>(session, listing);
    return true;
  }
  if (rc != LDAP_SUCCESS) *f = FromLdap(rc, DiagnosticOf(s.ld));
  // The connection is closed, not kept: a listing sent with the read goes
  // unread.
  Broken(s);
  return false;
}

class LiveDirectory final : public DirectoryArea {
 public:
  HRESULT OpenObject(LPCWSTR path, LPCWSTR user, LPCWSTR password, DWORD flags, REFIID riid,
                     void** object) override {
    BindRequest request;
    if (path == nullptr || !ParsePath(path, &request.path)) {
      Failure f;
      f.hr = E_ADS_BAD_PATHNAME;
      f.ldapCode = LDAP_INVALID_DN_SYNTAX;
      f.text = "The path is not an LDAP path";
      return Report(f);
    }
    if ((flags & ADS_NO_AUTHENTICATION) != 0) {
      request.auth = Auth::Anonymous;
      request.keep = true;  // no identity at all: a kept anonymous connection serves
    } else if (user != nullptr || password != nullptr) {
      // Credentials are only ever sent over a protected channel, whatever
      // the flags ask for.
      request.auth = Auth::Credentials;
      request.user = ToUtf8(user);
      request.password = ToUtf8(password);
    } else {
      request.keep = true;  // the thread's own identity: a kept connection serves
    }
    std::shared_ptr<Session> s;
    Entry e;
    std::unique_ptr<PendingListing> pending;
    Failure f;
    // A kept connection that the server closed while it was idle fails its
    // first read: the next one (at last a fresh one) serves instead, unseen.
    for (;;) {
      if (!Open(request, &s, &f)) return Report(f);
      if (ReadBound(s, request.path.dn, riid == IID_IADsContainer, &e, &pending, &f)) break;
      if (!s->reused || !TransportFailure(f.ldapCode)) return Report(f);
    }
    ClearAdsLastError();
    s->boundDn = e.dn;
    auto* obj = new LiveObject(s, std::move(e), std::move(pending));
    HRESULT hr = obj->QueryInterface(riid, object);
    obj->Release();
    return hr;
  }
};

}  // namespace

std::unique_ptr<DirectoryArea> MakeDirectory() { return std::make_unique<LiveDirectory>(); }

}  // namespace vzplat::live
