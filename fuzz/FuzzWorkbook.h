#pragma once

// What both workbook targets do with a workbook that opened: read every sheet
// and turn every cell into its text, both as shown and as a date.
#include "EngineError.h"
#include "sheet/ExcelHandler.h"
#include "sheet/Workbook.h"

inline void format_every_sheet(const SpreadsheetWorkbook& workbook)
{
    class FormattingSink : public RowSink {
    public:
        void row(int, const std::vector<CellValue>& cells) override
        {
            for (const CellValue& cell : cells) {
                ExcelHandler::_format_cell(cell);
                ExcelHandler::_format_xldate(cell, cell.date1904);
            }
        }
    } sink;
    for (const QString& name : workbook.sheet_names()) {
        try {
            workbook.read_sheet(name, sink);
        } catch (const EngineError&) {
            // a damaged sheet: the others are still read
        }
    }
}
