// libFuzzer target: a legacy .xls workbook (compound file + BIFF) from bytes,
// every sheet read and every cell turned into its text, dates included.
#include "FuzzWorkbook.h"
#include "sheet/XlsReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        format_every_sheet(XlsWorkbook(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size))));
    } catch (const EngineError&) {
    }
    return 0;
}
