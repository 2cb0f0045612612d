#pragma once

#include "sheet/CellValue.h"

#include <QString>
#include <QStringList>

#include <vector>

// Receives a sheet's rows in ascending order. Rows without any cell are not
// delivered; `number` counts from 1 (the sheet's first row) and cells[j] is
// the cell in column j (the first column is 0).
class RowSink {
public:
    virtual ~RowSink() = default;
    virtual void row(int number, const std::vector<CellValue>& cells) = 0;
};

// An open workbook of either format, held in memory.
class SpreadsheetWorkbook {
public:
    virtual ~SpreadsheetWorkbook() = default;
    // Every sheet in workbook order, hidden ones included.
    virtual QStringList sheet_names() const = 0;
    // Hands the named sheet's rows to the sink and returns the sheet's width in
    // columns. Raises EngineError for an unknown name or a damaged sheet.
    virtual int read_sheet(const QString& name, RowSink& sink) const = 0;
    // True when the workbook counts days from 1904 rather than 1900.
    virtual bool date1904() const = 0;
    // Whether the cells delivered from now on carry their number formats
    // (compiled once, when first asked for).
    virtual void set_formats_wanted(bool wanted) = 0;
};

// A list of strings in one buffer (a workbook's shared strings).
class StringPool {
public:
    void append(const QString& text)
    {
        m_text += text;
        m_ends.push_back(m_text.size());
    }
    int size() const { return static_cast<int>(m_ends.size()); }
    QStringView at(int index) const
    {
        const int start = index == 0 ? 0 : m_ends[static_cast<std::size_t>(index) - 1];
        return QStringView(m_text).mid(start, m_ends[static_cast<std::size_t>(index)] - start);
    }
    void squeeze()
    {
        m_text.squeeze();
        m_ends.shrink_to_fit();
    }

private:
    QString m_text;
    std::vector<int> m_ends;
};

// The largest sheet Excel itself can hold; anything beyond is refused.
constexpr int kMaxSheetColumns = 16384;
constexpr int kMaxSheetRows = 1048576;

// The error for a sheet name the workbook does not have.
[[noreturn]] void raise_no_such_sheet(const QString& name);
