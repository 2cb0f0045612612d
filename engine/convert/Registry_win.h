#pragma once

// Reading the Windows registry, free of Qt (Windows only).
#include <string>

// The text of a registry value: `key` names its hive first
// ("HKEY_LOCAL_MACHINE\\SOFTWARE\\...", HKEY_CURRENT_USER or
// HKEY_CLASSES_ROOT) and is read in the 64-bit view; `value` empty for the
// key's default value. Variables in an expandable value are expanded. Empty
// when the key, the value or the hive is not there, or the value is not text.
//
// Only some keys have a copy of their own for 32-bit programs, which the
// 64-bit view shows under WOW6432Node: HKEY_LOCAL_MACHINE\SOFTWARE's
// ("HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\...") and the COM classes'
// ("HKEY_CLASSES_ROOT\\WOW6432Node\\CLSID\\..."). HKEY_CURRENT_USER\Software
// is shared by both kinds of program on every Windows this one runs on (7
// and later), so a 32-bit program's settings there are where a 64-bit one's are.
std::wstring registry_text(const std::wstring& key, const std::wstring& value = {});
