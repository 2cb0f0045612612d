// Off Windows the office is LibreOffice, fixed when Rowquill is built and
// looked up on the PATH at every use, so that a batch sees an installation
// made while Rowquill runs.
#include "convert/OfficeConverters.h"

#include "EngineError.h"
#include "convert/DocConverter.h"
#include "convert/LibreOffice.h"
#include "convert/OfficeChoice.h"

Office chosen_office()
{
    return Office::None;
}

namespace doc_converter {

bool available()
{
    return !libreoffice_office_program().isEmpty();
}

QString application_name()
{
    return office_name(Office::LibreOffice);
}

QString install_hint()
{
    return QStringLiteral("LibreOffice 的文档转换功能（%1）").arg(libreoffice_install_hint());
}

void convert(const QString& doc_path, const QString& docx_path)
{
    const QString program = libreoffice_office_program();
    if (program.isEmpty())
        throw EngineError(ErrorKind::ConversionFailed, QStringLiteral("找不到 LibreOffice（soffice）"));
    libreoffice_convert_doc(program, doc_path, docx_path);
}

} // namespace doc_converter

bool pdf_output_available()
{
    return doc_converter::available(); // the same office makes PDFs
}

QString pdf_output_missing_text()
{
    return QStringLiteral("输出 PDF 需要 LibreOffice，请先安装（%1）").arg(libreoffice_install_hint());
}

QString pdf_output_via_text()
{
    return {};
}

std::unique_ptr<PdfConverter> start_pdf_converter(const PdfSettings& settings)
{
    const QString office = libreoffice_office_program();
    if (office.isEmpty())
        throw EngineError(ErrorKind::MissingComponent, pdf_output_missing_text());
    return start_libreoffice_pdf_converter(office, settings);
}
