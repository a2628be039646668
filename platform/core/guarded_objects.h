// Core's view of the directory objects a backend hands out: every method the
// library calls on one (and on its enumerators and children) runs under the
// guard, whichever backend made the object.
#pragma once

#include "standin/windows.h"

namespace vzplat {

// Replaces *object, the backend's answer hr for view riid, with core's guarded
// view of it; a failure, or a success without an object, stays as it is.
// E_OUTOFMEMORY (the object given back, *object null) when the view cannot be
// made; E_NOINTERFACE for a view other than IUnknown, IDispatch, IADs or
// IADsContainer. Does not throw.
HRESULT GuardObject(HRESULT hr, REFIID riid, void** object);

}  // namespace vzplat
