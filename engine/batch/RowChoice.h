#pragma once

#include "sheet/SheetTable.h"

#include <QString>
#include <QStringList>

#include <variant>
#include <vector>

// A condition a row must meet to be generated: its cell text in a column
// equals (or does not equal) a value.
struct RowCondition {
    QString column;
    bool equal = true;
    QString value;
};

// Which data rows a batch generates, by their numbers (the first data row is
// 1, as the preview and the log number them) and by conditions, all of which
// must hold. Nothing chosen: every row.
struct RowChoice {
    bool by_number = false; // rows are chosen by `ranges`
    QString ranges; // "2-5,9,12-"
    std::vector<RowCondition> conditions;

    bool everything() const { return !by_number && conditions.empty(); }
};

// A range of row numbers; `last` is INT_MAX for an open end ("12-").
struct RowRange {
    int first = 1;
    int last = 1;
};

// "2-5,9,12-": single rows, ranges and open ends, separated by commas
// (full-width ones too) with spaces allowed around each; or why the text is
// no such list, naming the part that is not.
std::variant<std::vector<RowRange>, QString> parse_row_ranges(const QString& text);

// "列=值" or "列!=值" (split at the first "=" or "!="; white space around the
// column and the value dropped, as headers and cell text have none); or why
// the text is no condition.
std::variant<RowCondition, QString> parse_row_condition(const QString& text);

// The data rows (from 0) the choice keeps, in order; or why it cannot be
// applied: numbers missing or malformed, or a condition without a column or
// on one no header names. A condition looks at the column a row's
// placeholders take the value from (the last of repeated headers), and
// compares its value without surrounding white space.
std::variant<std::vector<int>, QString> choose_rows(
    const RowChoice& choice, const QStringList& headers, const SheetTable& data);
