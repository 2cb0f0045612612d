#pragma once

// Text as the operating system's own calls take and give it, for the small
// Qt-free files that call them directly: UTF-16 on Windows, the locale's
// bytes elsewhere.
#include <string>

#ifdef _WIN32
using NativeString = std::wstring;
#else
using NativeString = std::string;
#endif
using NativePath = NativeString;
