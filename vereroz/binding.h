// Directory binding conventions every directory export shares: paths, the
// extended error, and the steps of a walk over a container's children.
#pragma once

#include <cstddef>

#include "com_ptr.h"
#include "lists.h"
#include "winapi.h"

namespace vz {

constexpr size_t kPathUnits = 260;   // an ADsPath: 259 characters and the terminator
constexpr size_t kPrefixLength = 7;  // "LDAP://"
constexpr size_t kErrorUnits = 260;  // extended error text and provider name

// The thread's last extended ADSI error as ADsGetLastError reports it.
struct AdsError {
  DWORD code;
  WCHAR text[kErrorUnits];
  WCHAR provider[kErrorUnits];
};

// The extended error's buffers, which a directory export lends to every
// routine it calls, so that walks as deep as the directory keep small frames
// per level. Nothing in it lives across a call into another routine.
struct DirScratch {
  AdsError ads;
};

// Facility and code of a failed call's HRESULT.
inline bool IsWin32Facility(HRESULT hr) { return ((static_cast<DWORD>(hr) >> 16) & 0x1FFFu) == 7; }
inline DWORD LowCode(HRESULT hr) { return static_cast<DWORD>(hr) & 0xFFFFu; }

// How one export turns its domain-or-path argument into the ADsPath it binds.
struct PathRule {
  const char* label;        // the export's function label
  bool announcePrefix;      // writes "prefix LDAP" before putting the prefix in front
  const char* tooLongPath;  // an LDAP path of 260 characters or more
  const char* tooLongName;  // a text without the prefix of 253 characters or more
};

// The same 260-character limit, and record, for a path as for a name.
constexpr PathRule DomainPathRule(const char* label, bool announcePrefix) {
  return {label, announcePrefix, "Insufficient buffer to copy domain name",
          "Insufficient buffer to copy domain name"};
}

// A text that already is an LDAP path is taken unchanged (the prefix keeps the
// caller's case); any other text gets "LDAP://" in front. False, with the
// export's record, when the result would not fit in path.
bool NormalizeADsPath(const PathRule& rule, const WCHAR* text, WCHAR (&path)[kPathUnits]);

// The thread's last extended error; false (code 0, empty texts) when the
// query itself fails.
bool ReadAdsError(AdsError* e);

// The extended error as the record of label shows it, narrow or wide.
void WriteExtendedErrorA(const char* label, const AdsError& e);
void WriteExtendedErrorW(const char* label, const AdsError& e);

// The extended-error report after a failed ADSI call, once the routine's own
// failure record stands: only for facility 7, and only when the query answers.
void ReportExtendedErrorA(const char* label, HRESULT hr, DirScratch& s);
void ReportExtendedErrorW(const char* label, HRESULT hr, DirScratch& s);

// A call that reports success but hands back no object failed, as if the
// object offered no such interface: the object would be called through null.
inline HRESULT Delivered(HRESULT hr, const void* object) {
  return SUCCEEDED(hr) && object == nullptr ? E_NOINTERFACE : hr;
}

// The object's view as another interface; none when the object has none.
template <class T>
bool QueryView(IUnknown* object, REFIID riid, ComPtr<T>& view) {
  HRESULT hr = object->QueryInterface(riid, view.OutVoid());
  return SUCCEEDED(Delivered(hr, view.Get()));
}

// A walk's view of one enumerated element: its object and its class. False,
// with the walk's record at its level, when either cannot be had.
bool ViewElement(VARIANT* element, DWORD level, const char* label, ComPtr<IADs>& ads, Bstr& cls);

// A property of the object into value. *named is false (and the answer
// E_OUTOFMEMORY) when the property's name could not be made.
HRESULT GetProperty(IADs* object, const WCHAR* name, Variant& value, bool* named);

// The enumerator over a container's children. False, with the walk's failure
// record (failFormat shows the HRESULT) and the extended error, when it
// cannot be built.
bool BuildChildEnumerator(IADsContainer* container, Enumerator& children, const char* label,
                          const char* failFormat, DirScratch& s);

// What the first step of a walk found.
enum class FirstChild { Fetched, None, Failed };

// The first step of a walk: one child fetched without failure, none (S_FALSE
// with nothing fetched), or a failure (anything else, also a success with
// nothing fetched).
FirstChild FetchFirstChild(const Enumerator& children, Variant& element);

// After the first child: the next one, while the enumerator answers one.
bool NextChild(const Enumerator& children, Variant& element);

// A list walk's opening: its "Start" and, without a container, a list or an
// error word, its refusal; otherwise the error word cleared.
bool OpenWalk(const char* label, IADsContainer* container, bool hasList, DWORD* pdwError);

template <class Node>
bool OpenListWalk(const char* label, IADsContainer* container, const NodeList<Node>* list,
                  DWORD* pdwError) {
  return OpenWalk(label, container, list != nullptr && list->head != nullptr, pdwError);
}

// UTF-16 to narrow text in the system ANSI code page, terminator included:
// asks for the size first, then converts with it. False (and narrow empty)
// when the result does not fit in cap bytes or cannot be made.
bool WideToAnsi(const WCHAR* wide, char* narrow, size_t cap);

}  // namespace vz
