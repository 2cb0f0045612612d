#pragma once

#include "package/ZipArchive.h"
#include "sheet/CellText.h"
#include "sheet/NumberFormat.h"
#include "sheet/Workbook.h"

#include <QByteArray>
#include <QString>

#include <string>
#include <string_view>
#include <vector>

class XmlScanner;

// The t attribute of an .xlsx cell.
enum class XlsxCellType { Number, Shared, String, InlineString, Boolean, Error, Date };
XlsxCellType xlsx_cell_type(std::string_view t);

// Where a cell's text comes from, once its kind is decided.
enum class CellTextSource {
    None,
    Value, // the cached value as written
    TrimmedValue, // the value without surrounding ASCII white space
    EscapedValue, // the value with Office's "_xHHHH_" escapes decoded
    Digits, // the whole number's digits as an integer prints them ("+007" -> "7")
    NumberText, // the number as a float prints (a serial no calendar date matches)
    SharedString, // the shared string at `index`
};

struct CellDecision {
    CellValue::Kind kind = CellValue::Kind::None;
    double number = 0;
    qint64 integer = 0; // a boolean's 1 or 0
    int index = -1; // a shared string; -1 when the value is no index
    CellTextSource source = CellTextSource::None;
    std::string digits;
};

// What a cell becomes, from its type, whether it has a cached value, its
// style's number format and the value's text without surrounding white space
// (only ASCII matters there: numbers, indexes, flags).
CellDecision decide_cell(XlsxCellType type, bool has_value, NumberFormatKind format, std::string_view value);

// Reads one worksheet part's sheetData and hands its rows to a sink, one
// method per kind of markup met.
class XlsxSheetReader {
public:
    // With `formats`, each cell carries its style's number format.
    XlsxSheetReader(const StringPool& shared_strings, const std::vector<NumberFormatKind>& style_kinds,
        const StyleFormats* formats, bool date1904, RowSink& sink);
    // Returns the sheet's width in columns. Raises EngineError.
    int read(const QByteArray& sheet_xml);
    // The same from the part as it inflates, so that a large sheet is never
    // held whole.
    int read(ZipReader::EntryStream& sheet_part);

private:
    // A cell as read: its value, and where its text will be.
    struct RawCell {
        CellValue value; // without its text
        int textStart = 0; // in the row's text buffer
        int textLength = -1; // -1: none
        int shared = -1; // a shared string index
    };

    // Hands the rows in this markup to the sink; false once the sheet's data
    // has ended.
    bool scan(const char* data, std::size_t size);
    void start_element(const XmlScanner& scanner);
    // False at the end of the sheet's data: nothing after it is read.
    bool end_element(std::string_view element);
    void start_row(const XmlScanner& scanner);
    void end_row();
    void start_cell(const XmlScanner& scanner);
    void end_cell();
    void value_text(const XmlScanner& scanner);
    // The value's text, used straight from the sheet's bytes when it came as
    // one piece without entities.
    QString value() const;
    NumberFormatKind style_kind() const;
    void keep_text(RawCell& cell, const QString& text);

    const StringPool& m_sharedStrings;
    const std::vector<NumberFormatKind>& m_styleKinds;
    const StyleFormats* m_formats;
    const bool m_date1904;
    RowSink& m_sink;

    int m_columns = 0;
    int m_lastRow = 0;
    int m_rowNumber = 0;
    bool m_inRow = false;
    std::vector<RawCell> m_raw;
    QString m_rowText;
    std::vector<CellValue> m_cells;

    // The cell being read.
    int m_column = -1;
    int m_nextColumn = 0;
    int m_style = 0;
    XlsxCellType m_type = XlsxCellType::Number;
    bool m_haveValue = false;
    bool m_inValue = false;
    bool m_inInline = false;
    bool m_inInlineText = false;
    int m_phoneticDepth = 0;
    std::string_view m_rawValue;
    bool m_rawIsPlain = true; // m_rawValue holds the whole value and needs no decoding
    int m_pieces = 0;
    QString m_decoded;
};

// Decodes the "_xHHHH_" escapes Office writes for characters XML cannot hold.
QString decode_ooxml_escapes(const QString& text);
