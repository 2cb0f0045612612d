#pragma once

#include <QString>

#include <vector>

// A number format code as Excel applies it to a cell, compiled once and then
// used for every cell that has it: up to four sections (positive; negative;
// zero; text) or conditions ([>=1000]), digit placeholders 0 # ? with grouping
// and scaling commas, percent, scientific, fractions, quoted and escaped
// literals, _x padding (a space) and *x fill (dropped), @ for the text,
// currency and locale tags ([$¥-804] shows "¥"), colours ignored, dates and
// times (Chinese and English weekdays, 上午/下午 and AM/PM, elapsed [h]:mm),
// and General as Excel shows it (at most 11 characters).
class NumberFormat {
public:
    explicit NumberFormat(const QString& code);
    ~NumberFormat();
    NumberFormat(const NumberFormat&);
    NumberFormat& operator=(const NumberFormat&);
    NumberFormat(NumberFormat&&) noexcept;
    NumberFormat& operator=(NumberFormat&&) noexcept;

    // A number as the format shows it. Dates and times read the number as a
    // serial day of the 1900 or 1904 date system; one that names no day shows
    // as General would.
    QString format_number(double value, bool date1904 = false) const;
    // Text in a cell: through the text section's "@" when there is one.
    QString format_text(const QString& text) const;

    struct Token;
    struct Section;

private:
    const Section* section_for(double value, bool* negative_shown_by_section) const;

    std::vector<Section> m_sections;
    int m_textSection = -1;
};

// The code of a built-in number format id ("General" for 0 and unknown ids),
// the East Asian ones as Excel shows them on a Simplified Chinese system.
QString builtin_format_code(int id);

// A number as the General format shows it: integers as they are, others with
// as many significant digits as fit 11 characters, large and small ones in
// scientific notation.
QString general_number_text(double value);
