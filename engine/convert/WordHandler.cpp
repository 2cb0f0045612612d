/*
 * Loads a merge template, converting a legacy .doc to a temporary .docx first, and fills it for
 * one row at a time. load_template has to come first: it sets the path that generate and
 * _detect_placeholders read. Both open the file anew, so one row's values do not carry over to the
 * next. The converted copy therefore has to stay on disk until close or the next load.
 */
#include "convert/WordHandler.h"

#include "Capabilities.h"
#include "EngineError.h"
#include "convert/ConversionFolder.h"
#include "convert/DocConverter.h"
#include "docx/Placeholders.h"

#include <QFile>
#include <QFileInfo>

void WordHandler::load_template(const QString& path)
{
    require_component(capabilities().has_docx_engine, ".docx 文档引擎，依赖 libzip 与 pugixml");
    // Must precede the new assignment of _temp_docx_path, or the previous copy's path would be
    // lost and the file left behind.
    _cleanup_temp();
    template_path = path;
    if (needs_conversion(path)) {
        _docx_template_path = _convert_doc_to_docx(path);
        _temp_docx_path = _docx_template_path;
    } else {
        _docx_template_path = path;
    }
    template_check = check_template(*docx::Document::open(_docx_template_path));
    placeholders = template_check.placeholders;
    picture_placeholders = template_check.picture_names();
}

bool WordHandler::needs_conversion(const QString& path)
{
    // The whole last suffix is compared: "a.b.DOC" converts, "a.docx" does not.
    return QFileInfo(path).suffix().compare(QStringLiteral("doc"), Qt::CaseInsensitive) == 0;
}

QString WordHandler::_convert_doc_to_docx(const QString& docPath)
{
    const QString application = doc_converter::application_name();
    // Both must hold: the build's capability and a converter present on this machine.
    if (!capabilities().has_word_automation || !doc_converter::available()) {
        throw EngineError(ErrorKind::MissingComponent,
            QStringLiteral("打开.doc文件需要 %1\n同时需要本机安装 %2").arg(doc_converter::install_hint(), application));
    }
    try {
        const QString copy = converted_copy_path(docPath);
        doc_converter::convert(QFileInfo(docPath).absoluteFilePath(), copy);
        return copy;
    } catch (const EngineError& error) {
        // A missing file or an unusable folder is said as it is; only the
        // converter's own failure points at the converter.
        if (error.kind() != ErrorKind::ConversionFailed)
            throw;
        // The kind stays ConversionFailed; only the message grows, with the converter's own reason
        // kept inside it.
        throw EngineError(ErrorKind::ConversionFailed,
            QStringLiteral("转换.doc文件失败: %1\n请确保本机已安装 %2").arg(error.message(), application));
    }
}

void WordHandler::_cleanup_temp()
{
    if (_temp_docx_path.isEmpty() || !QFileInfo::exists(_temp_docx_path))
        return;
    QFile::remove(_temp_docx_path);
    // With the path cleared, a second close does nothing.
    _temp_docx_path.clear();
}

void WordHandler::close()
{
    _cleanup_temp();
}

QStringList WordHandler::_detect_placeholders() const
{
    if (_docx_template_path.isEmpty())
        return {};
    return find_placeholders(*docx::Document::open(_docx_template_path));
}

void WordHandler::_replace_in_paragraph(docx::Paragraph& paragraph, const FieldMapping& mapping)
{
    fill_paragraph(paragraph, mapping);
}

void WordHandler::_replace_in_table(docx::Table& table, const FieldMapping& mapping)
{
    fill_table(table, mapping);
}

void WordHandler::replace_in_doc(docx::Document& document, const FieldMapping& mapping)
{
    fill_placeholders(document, mapping);
}

// One call writes one file, so 100 rows mean 100 calls, each parsing the template again.
void WordHandler::generate(const FieldMapping& mapping, const QString& output_path, FillPlaces places) const
{
    const std::unique_ptr<docx::Document> document = docx::Document::open(_docx_template_path);
    fill_placeholders(*document, mapping, places);
    document->save(output_path);
}
