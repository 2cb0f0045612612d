#pragma once

// What both workbook targets do with a workbook that opened: read every sheet
// and turn every cell into its text, both as shown and as a date; then read
// every sheet again with the number formats, each cell as Excel shows it.
#include "EngineError.h"
#include "sheet/CellText.h"
#include "sheet/ExcelHandler.h"
#include "sheet/Workbook.h"

inline void format_every_sheet(SpreadsheetWorkbook& workbook)
{
    class FormattingSink : public RowSink {
    public:
        void row(int number, const std::vector<CellValue>& cells) override
        {
            for (const CellValue& cell : cells) {
                ExcelHandler::_format_cell(cell);
                ExcelHandler::_format_xldate(cell, cell.date1904);
                displayed_cell_text(cell, number == 1 ? CellRow::Header : CellRow::Data, m_scratch);
            }
        }

    private:
        QString m_scratch;
    } sink;
    for (const bool formats : {false, true}) {
        workbook.set_formats_wanted(formats);
        for (const QString& name : workbook.sheet_names()) {
            try {
                workbook.read_sheet(name, sink);
            } catch (const EngineError&) {
                // a damaged sheet: the others are still read
            }
        }
    }
}
