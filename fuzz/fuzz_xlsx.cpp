// libFuzzer target: a whole .xlsx workbook from bytes, every sheet read and
// every cell turned into its text.
#include "EngineError.h"
#include "ExcelHandler.h"
#include "FuzzPackage.h"
#include "XlsxReader.h"

#include <cstddef>
#include <cstdint>

namespace {

class FormattingSink : public RowSink {
public:
    void row(int, const std::vector<CellValue>& cells) override
    {
        for (const CellValue& cell : cells)
            ExcelHandler::_format_cell(cell);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const XlsxWorkbook workbook(fuzz_package(data, size, true));
        FormattingSink sink;
        for (const QString& name : workbook.sheet_names()) {
            try {
                workbook.read_sheet(name, sink);
            } catch (const EngineError&) {
            }
        }
    } catch (const EngineError&) {
    }
    return 0;
}
