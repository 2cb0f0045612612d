// libFuzzer target: a legacy .xls workbook (compound file + BIFF) from bytes,
// every sheet read and every cell turned into its text, dates included.
#include "FuzzWorkbook.h"
#include "sheet/XlsReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        XlsWorkbook workbook(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
        format_every_sheet(workbook);
    } catch (const EngineError&) {
    }
    return 0;
}
