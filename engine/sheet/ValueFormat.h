#pragma once

#include "sheet/CellValue.h"

#include <QString>

#include <memory>
#include <optional>

class NumberFormat;

// A format a placeholder can ask for after its column's name ("[金额:大写]"):
// an amount in Chinese capitals, a number in Chinese numerals, a number with
// grouping, or an Excel number-format code. It formats a cell's value, not
// its text, so a date cell formats as its date and a number as its number
// whichever way the sheet's text is read.
class ValueFormat {
public:
    enum class Kind {
        Capitals, // 大写: 壹万贰仟叁佰肆拾伍元陆角柒分
        Numerals, // 中文数字: 一万二千三百四十五点六七
        Grouped, // 小写: 12,345.67
        Code, // an Excel number-format code: #,##0.00, yyyy年m月d日, 0.0%
    };

    // The format the text names, or nothing when it names none: 大写, 中文数字,
    // 小写, or a number-format code that shows the value somewhere (a digit
    // placeholder, a date or time part, General or @), so that words such as
    // "大写金额" are not taken for a code made of literals.
    static std::optional<ValueFormat> parse(const QString& text);
    // The formats a template may name, for messages: "大写, 中文数字, 小写, 或 Excel 格式代码".
    static QString choices();

    Kind kind() const { return m_kind; }

    // The value formatted, or nothing when the format does not take it: the
    // Chinese formats take numbers only (a date or text is none, and 大写 and
    // 中文数字 none of 10^16 or more). A code takes every value; text it shows through
    // its text section, as Excel does. Text that is a plain number ("12345.67")
    // or an ISO date ("2026-03-02") counts as that number or date, as such
    // text from another system is meant.
    std::optional<QString> apply(const CellValue& value) const;

private:
    ValueFormat() = default;

    Kind m_kind = Kind::Code;
    std::shared_ptr<const NumberFormat> m_code;
};
