// The platform as the library calls it: the Windows headers on Windows, our
// stand-in declarations everywhere else (and on Windows when VZ_STANDIN is set).
#pragma once

#if defined(_WIN32) && !defined(VZ_STANDIN)
// The system headers need this order.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <winnetwk.h>
#include <lm.h>
#include <dsgetdc.h>
#include <activeds.h>
#define SECURITY_WIN32
#include <security.h>
// clang-format on
#else
#include "standin/windows.h"
#endif

#include "vereroz.h"

#if defined(_WIN32)
#define VZ_W(s) L##s
#else
#define VZ_W(s) u##s
#endif

// The exports' linkage: undecorated stdcall names through the definition file
// on Windows, default visibility in the shared library elsewhere.
#if defined(_WIN32)
#define VZ_EXPORT extern "C"
#else
#define VZ_EXPORT extern "C" __attribute__((visibility("default")))
#endif
