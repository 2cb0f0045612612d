#pragma once

#include <QString>

#include <map>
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
    // Whether text cells show through a section of their own (with "@").
    bool has_text_section() const { return m_textSection >= 0; }
    // Whether some section shows the value at all (a digit placeholder, a
    // date or time part, General or @) rather than only literal text.
    bool shows_value() const;

    struct Token;
    struct Section;

private:
    const Section* section_for(double value, bool* negative_shown_by_section) const;

    std::vector<Section> m_sections;
    int m_textSection = -1;
};

// A workbook's formats by cell style: each style's format id, each distinct
// code compiled once per workbook.
class StyleFormats {
public:
    // `style_format_ids[i]` is style i's format id; `codes` holds the
    // workbook's own codes by id, the built-in ones fill in the rest.
    void build(const std::vector<int>& style_format_ids, const std::map<int, QString>& codes);
    void clear();
    // The format of a style (General for a style the workbook does not have).
    const NumberFormat* format_of(int style) const;

private:
    std::vector<NumberFormat> m_formats;
    std::vector<int> m_styleFormat; // index into m_formats by style
};

// The code of a built-in number format id ("General" for 0 and unknown ids),
// the East Asian ones as Excel shows them on a Simplified Chinese system.
QString builtin_format_code(int id);

// Number text (digits, a point, a leading "-") with its digits as the
// lower-case Chinese numerals [DBNum1] shows: the whole part with its units
// (12345 as 一万二千三百四十五), digits after the point one by one.
QString chinese_numeral_text(const QString& number_text);

// A number as the General format shows it: integers as they are, others with
// as many significant digits as fit 11 characters, large and small ones in
// scientific notation.
QString general_number_text(double value);
