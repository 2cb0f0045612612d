#include "convert/Registry_win.h"

// windows.h must come first.
#include <windows.h>

#include <vector>

namespace {

struct Hive {
    const wchar_t* name;
    HKEY key;
};

} // namespace

std::wstring registry_text(const std::wstring& key, const std::wstring& value)
{
    const Hive hives[] = {{L"HKEY_CURRENT_USER\\", HKEY_CURRENT_USER}, {L"HKEY_LOCAL_MACHINE\\", HKEY_LOCAL_MACHINE},
        {L"HKEY_CLASSES_ROOT\\", HKEY_CLASSES_ROOT}};
    for (const Hive& hive : hives) {
        const std::wstring prefix = hive.name;
        if (key.compare(0, prefix.size(), prefix) != 0)
            continue;
        HKEY opened = nullptr;
        if (RegOpenKeyExW(hive.key, key.c_str() + prefix.size(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &opened)
            != ERROR_SUCCESS)
            return {};
        // Takes REG_EXPAND_SZ too, expanded (asking for it by its own flag fails).
        const DWORD kinds = RRF_RT_REG_SZ;
        const wchar_t* name = value.empty() ? nullptr : value.c_str();
        std::wstring text;
        // The value may grow between asking its size and reading it.
        for (int attempt = 0; attempt < 3; ++attempt) {
            DWORD size = 0;
            if (RegGetValueW(opened, nullptr, name, kinds, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0)
                break;
            std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1);
            size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
            const LSTATUS status = RegGetValueW(opened, nullptr, name, kinds, nullptr, buffer.data(), &size);
            if (status == ERROR_MORE_DATA)
                continue;
            if (status == ERROR_SUCCESS)
                text.assign(buffer.data());
            break;
        }
        RegCloseKey(opened);
        return text;
    }
    return {};
}
