// libFuzzer target: a legacy .xls workbook (compound file + BIFF) from bytes,
// every sheet read and every cell turned into its text, dates included.
#include "EngineError.h"
#include "ExcelHandler.h"
#include "XlsReader.h"

#include <cstddef>
#include <cstdint>

namespace {

class FormattingSink : public RowSink {
public:
    void row(int, const std::vector<CellValue>& cells) override
    {
        for (const CellValue& cell : cells) {
            ExcelHandler::_format_cell(cell);
            ExcelHandler::_format_xldate(cell, cell.date1904);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const XlsWorkbook workbook(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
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
