#pragma once

#include "sheet/CellText.h"
#include "sheet/NumberFormat.h"
#include "sheet/Workbook.h"

#include <QByteArray>

#include <map>
#include <vector>

class QTextCodec;

// A legacy .xls workbook (BIFF8, Excel 97-2003, or BIFF5, Excel 5.0/95) read
// from memory. Numbers are floating; booleans and error values are whole
// numbers; a number whose format is a date format carries the date cell type.
class XlsWorkbook : public SpreadsheetWorkbook {
public:
    // Raises EngineError for damaged, encrypted or unsupported files.
    explicit XlsWorkbook(const QByteArray& bytes);

    QStringList sheet_names() const override { return m_sheetNames; }
    int read_sheet(const QString& name, RowSink& sink) const override;
    bool date1904() const override { return m_date1904; }
    void set_formats_wanted(bool wanted) override;

private:
    friend class XlsSheetReader;
    struct Sheet {
        quint32 offset; // of its BOF record in the workbook stream
    };

    void read_globals();
    QString decode_bytes(const char* data, int length) const;
    bool is_date_format(int xfIndex, NumberFormatKind* kind) const;

    QByteArray m_stream;
    bool m_biff8 = true;
    bool m_date1904 = false;
    int m_codepage = 1252;
    QTextCodec* m_codec = nullptr;
    QStringList m_sheetNames;
    std::vector<Sheet> m_sheets;
    StringPool m_sst;
    std::vector<quint16> m_xfFormats; // format index of each XF
    std::map<int, NumberFormatKind> m_formatKinds; // from FORMAT records
    std::map<int, QString> m_formatCodes; // from FORMAT records
    StyleFormats m_styleFormats; // by XF, compiled when wanted
    bool m_formatsWanted = false;
};
