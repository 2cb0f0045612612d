#pragma once

// Reading the Windows registry, free of Qt (Windows only).
#include <string>

// The text of a registry value: `key` names its hive first
// ("HKEY_LOCAL_MACHINE\\SOFTWARE\\...", or HKEY_CURRENT_USER) and is read in
// the 64-bit view, in which "SOFTWARE\\WOW6432Node\\..." is the 32-bit
// programs' view; `value` empty for the key's default value. Variables in an
// expandable value are expanded. Empty when the key, the value or the hive is
// not there, or the value is not text.
std::wstring registry_text(const std::wstring& key, const std::wstring& value = {});
