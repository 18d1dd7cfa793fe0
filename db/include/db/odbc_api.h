// The ODBC C API. Windows' ODBC headers take their base types (HWND, DWORD,
// ...) from <windows.h> without including it, so it comes first there; its
// min and max macros would break std::min and std::max.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include <sql.h>
#include <sqlext.h>
