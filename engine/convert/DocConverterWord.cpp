// .doc into .docx through Word's automation, or WPS Office's (Windows only).
#include "convert/OfficeConverters.h"

#include "EngineError.h"
#include "FileIo.h"
#include "convert/WordAutomation_win.h"

#include <QDir>
#include <QFileInfo>

void automation_convert_doc(const QString& prog_id, const QString& doc_path, const QString& docx_path)
{
    // Said as it is, not as the office's failure to open it.
    if (!QFileInfo(doc_path).isFile())
        raise_missing_file(doc_path);
    std::wstring error;
    const std::wstring source = QDir::toNativeSeparators(QFileInfo(doc_path).absoluteFilePath()).toStdWString();
    const std::wstring target = QDir::toNativeSeparators(QFileInfo(docx_path).absoluteFilePath()).toStdWString();
    if (!word_convert_to_docx(prog_id.toStdWString(), source, target, &error))
        throw EngineError(ErrorKind::ConversionFailed, QString::fromStdWString(error));
}
