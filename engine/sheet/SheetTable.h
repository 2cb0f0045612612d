#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <vector>

// The data rows of a sheet: rows × columns of cell text, every row as wide as
// the sheet. Stored compactly (one text buffer, empty cells take no room) and
// immutable once built, so copies are cheap and share their contents.
class SheetTable {
public:
    class Builder;

    SheetTable();

    int row_count() const;
    bool empty() const { return row_count() == 0; }
    // Empty text for any cell the row does not have.
    QString cell(int row, int column) const;
    // column_count() texts.
    QStringList row(int row) const;
    // Calls visit(column, text) for each cell of the row that has text, left
    // to right, without copying the text.
    template <typename Visit> void for_each_cell(int row, Visit visit) const
    {
        if (row < 0 || row >= row_count())
            return;
        const std::size_t first = m_data->rowStarts[static_cast<std::size_t>(row)];
        const std::size_t last = m_data->rowStarts[static_cast<std::size_t>(row) + 1];
        for (std::size_t i = first; i < last; ++i) {
            const Cell& cell = m_data->cells[i];
            const quint32 start = i == 0 ? 0 : m_data->cells[i - 1].end;
            if (cell.column < static_cast<quint32>(m_data->columns))
                visit(static_cast<int>(cell.column), QStringView(m_data->text).mid(static_cast<int>(start),
                                                         static_cast<int>(cell.end - start)));
        }
    }
    // The first `rows` rows (all when there are fewer).
    QList<QStringList> first_rows(int rows) const;
    // Whether any row has text in the column.
    bool column_has_text(int column) const;
    int column_count() const;

    // The rows at the given indexes (each below row_count()), in that order.
    SheetTable rows_at(const std::vector<int>& rows) const;
    // This table's columns followed by `right`'s, row by row; `right` has as
    // many rows as this table.
    SheetTable beside(const SheetTable& right) const;

private:
    // Adds the row's cells to the row `builder` is building, their columns
    // moved right by `offset`.
    void add_row_cells(Builder& builder, int row, int offset) const;

    struct Cell {
        quint32 column;
        quint32 end; // end offset in the text buffer; the start is the previous cell's end
    };
    struct Data {
        QString text;
        std::vector<Cell> cells; // non-empty cells only, row by row
        std::vector<quint32> rowStarts; // index of each row's first cell, plus one past the last
        std::vector<bool> filledColumns; // per column: some row has text there
        int columns = 0;
    };
    explicit SheetTable(std::shared_ptr<const Data> data)
        : m_data(std::move(data))
    {
    }

    std::shared_ptr<const Data> m_data;
};

class SheetTable::Builder {
public:
    Builder();
    // Cells of the row being built, in ascending column order.
    void add_cell(int column, QStringView text);
    void end_row();
    // Forgets the cells added since the last end_row().
    void discard_row();
    SheetTable build(int columns);

private:
    std::shared_ptr<Data> m_data;
    std::size_t m_rowFirstCell = 0;
    int m_rowTextStart = 0;
};
