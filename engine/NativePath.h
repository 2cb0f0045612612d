#pragma once

// A path as the operating system takes it, for the small Qt-free files that
// call it directly: UTF-16 on Windows, the file system's bytes elsewhere.
#include <string>

#ifdef _WIN32
using NativePath = std::wstring;
#else
using NativePath = std::string;
#endif
