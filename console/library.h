// The library as a management console meets it: a file loaded at run time,
// its exports found by ordinal and called through their exact types.
#pragma once

#include <string>

#include "vantrel.h"
#include "vereroz.h"
#include "vereroz_exports.h"

namespace vzc {

// Exact types of the fourteen exports (stdcall on the 32-bit Windows target).
using EnumDomainsFn = VEREROZ_BOOL(VEREROZ_CALL*)(NETNAME_LIST**);
using EnumServersFn = VEREROZ_BOOL(VEREROZ_CALL*)(const VZ_WCHAR*, NETNAME_LIST**);
using FreeNetResourcesFn = VEREROZ_BOOL(VEREROZ_CALL*)(NETNAME_LIST*);
using ConnectToSharedResourceFn = int32_t(VEREROZ_CALL*)(const VZ_WCHAR*, const VZ_WCHAR*,
                                                         const VZ_WCHAR*, const VZ_WCHAR*);
using IsConnectionFn = int32_t(VEREROZ_CALL*)(uint32_t);
using NewEnumDomainsFn = VEREROZ_BOOL(VEREROZ_CALL*)(void*, NETNAME_LIST**, uint32_t);
using GetAllDomainControllerInForestFn = VEREROZ_BOOL(VEREROZ_CALL*)(DOMAINTRUSTINFO_LIST**,
                                                                     uint32_t*);
using GetAllContainerObjectsForDomainFn = VEREROZ_BOOL(VEREROZ_CALL*)(
    const VZ_WCHAR*, const VZ_WCHAR*, const VZ_WCHAR*, OBJECTINFO_LIST**, VEREROZ_STATUS*);
using DeletObjectInfoListFn = VEREROZ_BOOL(VEREROZ_CALL*)(OBJECTINFO_LIST*);
using ValidateDomainUserFn = VEREROZ_BOOL(VEREROZ_CALL*)(const VZ_WCHAR*, const VZ_WCHAR*,
                                                         const VZ_WCHAR*, VEREROZ_STATUS*);
using DeleteDomainTrustInfoListFn = void(VEREROZ_CALL*)(DOMAINTRUSTINFO_LIST**);
using GetADSPathOfObjectFn = VEREROZ_BOOL(VEREROZ_CALL*)(const VZ_WCHAR*, const VZ_WCHAR*,
                                                         const VZ_WCHAR*, VZ_WCHAR*, uint32_t,
                                                         VEREROZ_STATUS*);
using GetAllComputersForObjectFn = VEREROZ_BOOL(VEREROZ_CALL*)(const VZ_WCHAR*, COMPUTERINFO_LIST**,
                                                               VEREROZ_STATUS*);
using DeleteComputerListFn = VEREROZ_BOOL(VEREROZ_CALL*)(COMPUTERINFO_LIST**);

using VantrelAddSinkFn = int(VANTREL_CDECL*)(VantrelSink, void*);
using VantrelRemoveSinkFn = void(VANTREL_CDECL*)(int);

// Ordinals of the two libraries; the library's from its export table.
enum Ordinal : int {
#define VZC_ORDINAL(ordinal, name, argbytes, file) k##name = ordinal,
  VEREROZ_EXPORTS(VZC_ORDINAL)
#undef VZC_ORDINAL
};
enum VantrelOrdinal : int { kVantrelAddSink = 10, kVantrelRemoveSink = 11 };

// The export name of an ordinal (for messages, and for dlsym where the
// platform has no ordinals); null for an unknown ordinal.
const char* ExportName(int ordinal);
const char* VantrelExportName(int ordinal);

// The library file a console loads by default: next to the executable.
std::string DefaultLibraryPath();

class Module {
 public:
  Module() = default;
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  bool Load(const std::string& path, std::string* error);
  // Takes a module that the process already holds (the event log that the
  // library imported), else loads it from path.
  bool Attach(const std::string& loadedName, const std::string& path, std::string* error);
  bool Loaded() const { return handle_ != nullptr; }
  const std::string& Path() const { return path_; }
  void* Find(int ordinal, const char* name) const;

 private:
  void* handle_ = nullptr;
  std::string path_;
};

// The loaded pair: vereroz and the event log it writes to.
class Library {
 public:
  bool Load(const std::string& path, std::string* error);
  const std::string& Path() const { return vereroz_.Path(); }

  // The export at an ordinal as type Fn, or null with a message that names
  // the ordinal, the export and the file (the first missing one is kept).
  template <typename Fn>
  Fn Export(int ordinal, std::string* error) const {
    void* p = vereroz_.Find(ordinal, ExportName(ordinal));
    if (p == nullptr) {
      if (error->empty()) *error = Missing(vereroz_, ordinal, ExportName(ordinal));
      return nullptr;
    }
    return reinterpret_cast<Fn>(p);
  }
  template <typename Fn>
  Fn EventLogExport(int ordinal, std::string* error) const {
    if (!vantrel_.Loaded()) {
      *error = "the event log library is not loaded";
      return nullptr;
    }
    void* p = vantrel_.Find(ordinal, VantrelExportName(ordinal));
    if (p == nullptr) {
      *error = Missing(vantrel_, ordinal, VantrelExportName(ordinal));
      return nullptr;
    }
    return reinterpret_cast<Fn>(p);
  }

 private:
  static std::string Missing(const Module& m, int ordinal, const char* name);
  Module vantrel_;
  Module vereroz_;
};

}  // namespace vzc
