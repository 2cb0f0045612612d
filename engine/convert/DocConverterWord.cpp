/*
 * Hands the conversion to Word automation: both paths become absolute with native separators, and
 * a failure comes back as text that is raised as an EngineError.
 */
#include "convert/DocConverter.h"

#include "EngineError.h"
#include "FileIo.h"
#include "convert/WordAutomation_win.h"

#include <QDir>
#include <QFileInfo>

namespace doc_converter {

bool available()
{
    // Initialised by the first call only, so Word installed later goes unnoticed until Rowquill
    // restarts.
    static const bool present = word_automation_available();
    return present;
}

QString application_name()
{
    return QStringLiteral("Microsoft Word");
}

QString install_hint()
{
    return QStringLiteral("Microsoft Word 的自动化组件（随 Microsoft Office 安装）");
}

void convert(const QString& doc_path, const QString& docx_path)
{
    // Said as it is, not as Word's failure to open it.
    if (!QFileInfo(doc_path).isFile())
        raise_missing_file(doc_path);
    // Filled by word_convert_to_docx and read only when it returns false.
    std::wstring error;
    const std::wstring source = QDir::toNativeSeparators(QFileInfo(doc_path).absoluteFilePath()).toStdWString();
    const std::wstring target = QDir::toNativeSeparators(QFileInfo(docx_path).absoluteFilePath()).toStdWString();
    if (!word_convert_to_docx(source, target, &error))
        throw EngineError(ErrorKind::ConversionFailed, QString::fromStdWString(error));
}

} // namespace doc_converter
