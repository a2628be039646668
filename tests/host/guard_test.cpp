// Whatever a backend or the platform's own work throws stays behind the
// platform's operations: each answers its failure (out of memory, or its own
// failure with a record of module "vzplatform"), and the exports answer false.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/backend.h"
#include "core/state.h"
#include "support/records.h"
#include "support/sim.h"
#include "tour.h"
#include "vereroz.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using vzplat::Thrown;
using vztest::W;

namespace {

std::string Hex(uint32_t v) {
  char s[16];
  std::snprintf(s, sizeof s, "0x%08X", v);
  return s;
}

// The records of module "vzplatform" the capture holds, as "label: message".
std::vector<std::string> PlatformRecords(const vztest::RecordCapture& cap) {
  std::vector<std::string> out;
  // Not the kinds of trusts stated beside every answer of them.
  for (const vztest::FullRec& r : cap.Full())
    if (r.module == "vzplatform" && r.rec.label != "TrustKind")
      out.push_back(r.rec.label + ": " + r.rec.message);
  return out;
}

class Guard : public vztest::SimTest {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(vzplat::LoadDefaultNetwork(&error)) << error;
  }
};

// The bound domain object of the default network, viewed as riid.
template <class I>
I* Bind(REFIID riid) {
  void* object = nullptr;
  auto path = W("LDAP://corp.example"), user = W("Administrator@corp.example"),
       password = W("Corp!Admin1");
  EXPECT_EQ(ADsOpenObject(path.c_str(), user.c_str(), password.c_str(), ADS_SECURE_AUTHENTICATION,
                          riid, &object),
            S_OK);
  return static_cast<I*>(object);
}

TEST_F(Guard, EachFamilyAnswersItsFailureWhenItsWorkThrows) {
  struct Case {
    const char* op;
    std::function<std::string()> call;  // a call that meets the plan, told as text
    std::string outOfMemory, other;
  };
  const Case cases[] = {
      {"WNetOpenEnumW",
       [] {
         HANDLE h = nullptr;
         return std::to_string(WNetOpenEnumW(RESOURCE_GLOBALNET, 0, 0, nullptr, &h));
       },
       "8", "1222"},
      {"NetServerEnum",
       [] {
         LPBYTE buffer = nullptr;
         DWORD read = 0, total = 0;
         return std::to_string(NetServerEnum(nullptr, 100, &buffer, MAX_PREFERRED_LENGTH, &read,
                                             &total, SV_TYPE_SERVER, nullptr, nullptr));
       },
       "8", "6118"},
      {"DsEnumerateDomainTrustsW",
       [] {
         PDS_DOMAIN_TRUSTSW domains = nullptr;
         ULONG n = 0;
         return std::to_string(
             DsEnumerateDomainTrustsW(nullptr, DS_DOMAIN_IN_FOREST, &domains, &n));
       },
       "8", "1311"},
      {"LogonUserW",
       [] {
         HANDLE token = nullptr;
         auto user = W("alice"), domain = W("CORP"), password = W("x");
         BOOL ok = LogonUserW(user.c_str(), domain.c_str(), password.c_str(), LOGON32_LOGON_NETWORK,
                              LOGON32_PROVIDER_DEFAULT, &token);
         return std::to_string(ok) + " " + std::to_string(GetLastError());
       },
       "0 8", "0 1311"},
      {"WSAStartup",
       [] {
         WSADATA data;
         return std::to_string(WSAStartup(MAKEWORD(2, 2), &data));
       },
       "10091", "10091"},
      {"gethostbyname",
       [] {
         WSADATA data;
         WSAStartup(MAKEWORD(2, 2), &data);
         hostent* h = gethostbyname("DC1");
         std::string out = (h == nullptr ? "null " : "entry ") + std::to_string(WSAGetLastError());
         WSACleanup();
         return out;
       },
       "null 11003", "null 11003"},
      {"WideCharToMultiByte",
       [] {
         auto text = W("abc");
         char out[8];
         int n = WideCharToMultiByte(0, 0, text.c_str(), -1, out, sizeof out, nullptr, nullptr);
         return std::to_string(n) + " " + std::to_string(GetLastError());
       },
       "0 8", "0 87"},
      {"ADsOpenObject",
       [] {
         void* object = &object;
         auto path = W("LDAP://corp.example");
         HRESULT hr = ADsOpenObject(path.c_str(), nullptr, nullptr, 0, IID_IADs, &object);
         DWORD code = 0;
         ADsGetLastError(&code, nullptr, 0, nullptr, 0);
         return Hex(hr) + (object == nullptr ? " null " : " object ") + Hex(code);
       },
       "0x8007000E null 0x0000000E", "0x80004005 null 0x80004005"},
      {"IADs::get_Class",
       [] {
         IADs* ads = Bind<IADs>(IID_IADs);
         if (ads == nullptr) return std::string("no object");
         BSTR cls = nullptr;
         HRESULT hr = ads->get_Class(&cls);
         std::string out = Hex(hr) + (cls == nullptr ? " null" : " string");
         SysFreeString(cls);
         ads->Release();
         return out;
       },
       "0x8007000E null", "0x80004005 null"},
      {"IEnumVARIANT::Next",
       [] {
         IADsContainer* c = Bind<IADsContainer>(IID_IADsContainer);
         if (c == nullptr) return std::string("no object");
         IEnumVARIANT* e = nullptr;
         std::string out = "no enumerator";
         if (ADsBuildEnumerator(c, &e) == S_OK) {
           VARIANT v;
           VariantInit(&v);
           ULONG fetched = 7;
           HRESULT hr = ADsEnumerateNext(e, 1, &v, &fetched);
           out = Hex(hr) + " " + std::to_string(fetched);
           VariantClear(&v);
           ADsFreeEnumerator(e);
         }
         c->Release();
         return out;
       },
       "0x8007000E 0", "0x80004005 0"},
  };
  for (const Case& c : cases) {
    for (Thrown what : {Thrown::OutOfMemory, Thrown::Other}) {
      bool oom = what == Thrown::OutOfMemory;
      SCOPED_TRACE(std::string(c.op) + (oom ? " out of memory" : " failing"));
      vztest::RecordCapture cap;
      long met = vzplat::FaultsMet();
      vzplat::PlanThrow(c.op, 1, what);
      EXPECT_EQ(c.call(), oom ? c.outOfMemory : c.other);
      EXPECT_EQ(vzplat::FaultsMet() - met, 1);
      vzplat::ClearFaults();
      // Exhausted memory is an ordinary failure; anything else is recorded.
      std::vector<std::string> expected;
      if (!oom)
        expected.push_back(std::string(c.op) + ": " + c.op +
                           " let an exception out (planned failure of " + c.op +
                           "); it answers its failure");
      EXPECT_EQ(PlatformRecords(cap), expected);
      ExpectBalanced();
    }
  }
}

[[noreturn]] void Throw(Thrown what) {
  if (what == Thrown::OutOfMemory) throw std::bad_alloc();
  throw std::logic_error("broken directory");
}

// A directory object whose every method but its views throws.
class Broken final : public vzplat::ComObject, public IADs, public IADsContainer {
 public:
  explicit Broken(Thrown what) : what_(what) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return vzplat::QueryDirectoryViews(*this, riid, this, this, out);
  }
  ULONG AddRef() override { return AddRefImpl(); }
  ULONG Release() override { return ReleaseImpl(); }
  HRESULT get_Class(BSTR*) override { Throw(what_); }
  HRESULT get_ADsPath(BSTR*) override { Throw(what_); }
  HRESULT Get(BSTR, VARIANT*) override { Throw(what_); }
  HRESULT get__NewEnum(IUnknown**) override { Throw(what_); }

 private:
  Thrown what_;
};

// Binds that throw, or that answer a Broken object.
class BrokenDirectory : public vzplat::DirectoryArea {
 public:
  BrokenDirectory(bool bindThrows, Thrown what) : bindThrows_(bindThrows), what_(what) {}
  HRESULT OpenObject(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, REFIID riid, void** out) override {
    if (bindThrows_) Throw(what_);
    auto* o = new Broken(what_);
    HRESULT hr = o->QueryInterface(riid, out);
    o->Release();
    return hr;
  }
  HRESULT GetObjectAsThread(LPCWSTR path, REFIID riid, void** out) override {
    return OpenObject(path, nullptr, nullptr, 0, riid, out);
  }

 private:
  bool bindThrows_;
  Thrown what_;
};

TEST_F(Guard, DirectoryExportsAnswerFalseOverABackendThatThrows) {
  for (bool bindThrows : {true, false}) {
    for (Thrown what : {Thrown::OutOfMemory, Thrown::Other}) {
      SCOPED_TRACE(std::string(bindThrows ? "binds" : "methods") +
                   (what == Thrown::OutOfMemory ? " run out of memory" : " fail"));
      auto saved = std::move(vzplat::Current()->directory);
      vzplat::Current()->directory = std::make_unique<BrokenDirectory>(bindThrows, what);
      vztest::RecordCapture cap;
      for (const vzcheck::Stop& stop : vzcheck::TourStops()) {
        std::string answer = stop.run();
        const std::string name = stop.name;
        // A bind must succeed before a user is validated; the other
        // directory exports call a method of what they bound.
        bool mustFail = name == "GetADSPathOfObject" || name == "GetAllComputersForObject" ||
                        name == "GetAllContainerObjectsForDomain" ||
                        (name == "ValidateDomainUser" && bindThrows);
        if (mustFail) {
          EXPECT_EQ(answer.rfind(name + " false status ", 0), 0u) << answer;
        }
        ExpectBalanced();
      }
      vzplat::Current()->directory = std::move(saved);
      EXPECT_EQ(PlatformRecords(cap).empty(), what == Thrown::OutOfMemory);
    }
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VZ_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VZ_SANITIZED 1
#endif
#endif

#if !defined(_WIN32) && !defined(VZ_SANITIZED)
// A password too long for the memory the process may have: the conversions
// of the bind run out of memory, and the export answers false instead of
// taking the process down. In a child process, whose address space is capped
// (a sanitizer's shadow memory would not fit under the cap).
TEST_F(Guard, HugePasswordUnderCappedMemoryAnswersFalse) {
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    rlimit cap{700u << 20, 700u << 20};
    if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(10);
    try {
      std::basic_string<WCHAR> password(150u * 1000 * 1000, static_cast<WCHAR>('p'));
      auto domain = W("corp.example"), user = W("Administrator@corp.example");
      VEREROZ_STATUS status = 77;
      VEREROZ_BOOL ok = ValidateDomainUser(domain.c_str(), user.c_str(), password.c_str(), &status);
      if (ok != 0 || status == VEREROZ_SUCCESS) _exit(11);
    } catch (...) {
      _exit(13);  // never the test's own gtest in the child
    }
    _exit(vzplat::OutstandingSummary(true).empty() ? 0 : 12);
  }
  int how = 0;
  ASSERT_EQ(waitpid(child, &how, 0), child);
  ASSERT_FALSE(WIFSIGNALED(how)) << "the child was ended by signal " << WTERMSIG(how);
  EXPECT_EQ(WEXITSTATUS(how), 0)
      << "10: no cap; 11: it answered true; 12: resources left; 13: an exception came out";
}
#endif

}  // namespace
