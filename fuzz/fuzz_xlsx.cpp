// libFuzzer target: a whole .xlsx workbook from bytes, every sheet read and
// every cell turned into its text, dates included.
#include "FuzzPackage.h"
#include "FuzzWorkbook.h"
#include "sheet/XlsxReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        XlsxWorkbook workbook(fuzz_package(data, size, true));
        format_every_sheet(workbook);
    } catch (const EngineError&) {
    }
    return 0;
}
