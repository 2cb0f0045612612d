/*
 * Keeps a sheet's text in one shared buffer, with an end offset for each stored cell and a start
 * index for each row, and derives new tables from old ones. Text gets in through a Builder:
 * add_cell() for the cells of a row, end_row() or discard_row() to close or drop it, then build().
 * Cells have to arrive in ascending column order, because cell() finds them by binary search.
 * rows_at() and beside() replay existing cells through a fresh Builder, so their source tables
 * stay as they were.
 */
#include "sheet/SheetTable.h"

#include "EngineError.h"

#include <algorithm>
#include <limits>

namespace {

// QString holds at most about 2^30 characters; stay well below.
constexpr qsizetype kMaxTableText = 512 * 1024 * 1024;
constexpr qsizetype kHundredMillion = 100000000; // 亿, how the limit is said

} // namespace

SheetTable::SheetTable()
{
    auto data = std::make_shared<Data>();
    // The single 0 is the end mark of an empty table: row_count() is the size less one, so without
    // it the count would be -1.
    data->rowStarts.push_back(0);
    m_data = std::move(data);
}

int SheetTable::row_count() const
{
    return static_cast<int>(m_data->rowStarts.size()) - 1;
}

QString SheetTable::cell(int row, int column) const
{
    if (row < 0 || row >= row_count() || column < 0)
        return {};
    const auto first = m_data->cells.begin() + m_data->rowStarts[static_cast<std::size_t>(row)];
    const auto last = m_data->cells.begin() + m_data->rowStarts[static_cast<std::size_t>(row) + 1];
    // Finds the first stored cell at or past the column. With cells in columns 1 and 4, asking for
    // 3 lands on 4, and the mismatch below gives empty text.
    const auto found = std::lower_bound(
        first, last, static_cast<quint32>(column), [](const Cell& cell, quint32 c) { return cell.column < c; });
    if (found == last || found->column != static_cast<quint32>(column))
        return {};
    const quint32 start = found == m_data->cells.begin() ? 0 : (found - 1)->end;
    return m_data->text.mid(static_cast<int>(start), static_cast<int>(found->end - start));
}

QStringList SheetTable::row(int row) const
{
    QStringList texts;
    if (row < 0 || row >= row_count())
        return texts;
    texts.reserve(m_data->columns);
    // Empty cells are not stored and so never visited; filling every place first lets the visit
    // below assign by column.
    for (int column = 0; column < m_data->columns; ++column)
        texts.append(QString());
    for_each_cell(row, [&](int column, QStringView text) { texts[column] = text.toString(); });
    return texts;
}

QList<QStringList> SheetTable::first_rows(int rows) const
{
    QList<QStringList> result;
    const int count = std::min(std::max(rows, 0), row_count());
    result.reserve(count);
    for (int r = 0; r < count; ++r)
        result.append(row(r));
    return result;
}

bool SheetTable::column_has_text(int column) const
{
    return column >= 0 && static_cast<std::size_t>(column) < m_data->filledColumns.size()
        && m_data->filledColumns[static_cast<std::size_t>(column)];
}

int SheetTable::column_count() const
{
    return m_data->columns;
}

// Does not check `row`, which must be below row_count().
void SheetTable::add_row_cells(Builder& builder, int row, int offset) const
{
    const std::size_t first = m_data->rowStarts[static_cast<std::size_t>(row)];
    const std::size_t last = m_data->rowStarts[static_cast<std::size_t>(row) + 1];
    for (std::size_t i = first; i < last; ++i) {
        const Cell& cell = m_data->cells[i];
        const quint32 start = i == 0 ? 0 : m_data->cells[i - 1].end;
        builder.add_cell(static_cast<int>(cell.column) + offset,
            QStringView(m_data->text).mid(static_cast<int>(start), static_cast<int>(cell.end - start)));
    }
}

SheetTable SheetTable::rows_at(const std::vector<int>& rows) const
{
    Builder builder;
    for (const int row : rows) {
        add_row_cells(builder, row, 0);
        builder.end_row();
    }
    return builder.build(m_data->columns);
}

SheetTable SheetTable::beside(const SheetTable& right) const
{
    Builder builder;
    for (int row = 0; row < row_count(); ++row) {
        add_row_cells(builder, row, 0);
        // Where `right` is shorter its columns stay empty; rows it has beyond this table's are
        // left out.
        if (row < right.row_count())
            right.add_row_cells(builder, row, m_data->columns);
        builder.end_row();
    }
    return builder.build(m_data->columns + right.column_count());
}

SheetTable::Builder::Builder()
    : m_data(std::make_shared<Data>())
{
    m_data->rowStarts.push_back(0);
}

void SheetTable::Builder::add_cell(int column, QStringView text)
{
    if (text.isEmpty())
        return;
    // Checked before appending, so offsets keep within both quint32 and the int casts used when
    // reading. The division makes the message say 5 (536870912 / 100000000).
    if (m_data->text.size() + text.size() > kMaxTableText)
        throw EngineError(ErrorKind::TooLarge,
            QStringLiteral("工作表的文字内容过多（超过 %1 亿个字符），无法载入").arg(kMaxTableText / kHundredMillion));
    m_data->text += text;
    m_data->cells.push_back({static_cast<quint32>(column), static_cast<quint32>(m_data->text.size())});
}

void SheetTable::Builder::end_row()
{
    // A row without cells repeats the previous value: starts 0, 2, 2, 3 are three rows, the middle
    // one empty.
    m_data->rowStarts.push_back(static_cast<quint32>(m_data->cells.size()));
    m_rowFirstCell = m_data->cells.size();
    m_rowTextStart = m_data->text.size();
}

void SheetTable::Builder::discard_row()
{
    // Cells and text must be cut back together, as the next cell's start is taken from the last
    // remaining cell's end.
    m_data->cells.resize(m_rowFirstCell);
    m_data->text.truncate(m_rowTextStart);
}

// Cells added after the last end_row() belong to no row, so the last row has to be ended first.
SheetTable SheetTable::Builder::build(int columns)
{
    m_data->columns = columns;
    m_data->filledColumns.assign(static_cast<std::size_t>(std::max(columns, 0)), false);
    for (const Cell& cell : m_data->cells) {
        if (cell.column < m_data->filledColumns.size())
            m_data->filledColumns[cell.column] = true;
    }
    m_data->text.squeeze();
    m_data->cells.shrink_to_fit();
    m_data->rowStarts.shrink_to_fit();
    SheetTable table(std::move(m_data));
    // The finished table now owns the old data as const; a fresh Data keeps later calls on this
    // builder from touching it.
    m_data = std::make_shared<Data>();
    m_data->rowStarts.push_back(0);
    m_rowFirstCell = 0;
    m_rowTextStart = 0;
    return table;
}
