// The one way the Windows back end includes <windows.h>: lean, without min/max, and
// without the generic-text macros whose names collide with the project's own names.
// Code that includes this calls the W functions by their full names.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef STRICT
#define STRICT
#endif

#include <windows.h>
#include <winioctl.h>

#undef CopyFile
#undef CreateDirectory
#undef CreateEvent
#undef CreateFile
#undef DeleteFile
#undef DrawText
#undef FindResource
#undef GetCurrentTime
#undef GetFileAttributes
#undef GetFullPathName
#undef GetLongPathName
#undef GetMessage
#undef GetModuleFileName
#undef GetObject
#undef GetTempPath
#undef LoadImage
#undef LoadString
#undef MessageBox
#undef MoveFile
#undef PostMessage
#undef RemoveDirectory
#undef SendMessage
#undef interface
#undef small
#undef near
#undef far

#include <cstdint>

namespace nimbrova::os {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wchar_t is one UTF-16 unit");

inline const wchar_t* AsWide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
inline wchar_t* AsWide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
inline const char16_t* AsUtf16(const wchar_t* text) { return reinterpret_cast<const char16_t*>(text); }
inline char16_t* AsUtf16(wchar_t* text) { return reinterpret_cast<char16_t*>(text); }

inline HANDLE ToWindowsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
inline std::intptr_t FromWindowsHandle(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

}  // namespace nimbrova::os
