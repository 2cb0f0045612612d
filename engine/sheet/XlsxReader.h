#pragma once

#include "package/OpcPackage.h"
#include "sheet/CellText.h"
#include "sheet/NumberFormat.h"
#include "sheet/Workbook.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// An .xlsx workbook read from memory: formula cells give their cached results.
class XlsxWorkbook : public SpreadsheetWorkbook {
public:
    // Raises EngineError when the bytes are not a readable workbook.
    explicit XlsxWorkbook(QByteArray bytes);

    QStringList sheet_names() const override { return m_sheetNames; }
    int read_sheet(const QString& name, RowSink& sink) const override;
    bool date1904() const override { return m_date1904; }
    void set_formats_wanted(bool wanted) override;

private:
    void read_shared_strings(const std::string& partName);
    void read_styles(const std::string& partName);

    std::unique_ptr<OpcPackage> m_package;
    QStringList m_sheetNames;
    std::vector<std::string> m_sheetParts;
    bool m_date1904 = false;
    StringPool m_sharedStrings;
    std::vector<NumberFormatKind> m_styleKinds; // by cell style index
    std::vector<int> m_styleFormatIds; // by cell style index
    std::map<int, QString> m_formatCodes; // the workbook's own, by id
    StyleFormats m_styleFormats; // compiled when wanted
    bool m_formatsWanted = false;
};
