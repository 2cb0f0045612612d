#include "Peers.h"

#include "convert/DocConverter.h"
#include "convert/PdfConverter.h"

#include <QStandardPaths>
#include <QString>

namespace fixture {

#ifdef Q_OS_WIN

namespace {

bool on_path(const char* program)
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty();
}

} // namespace

const char* libreoffice_missing()
{
    if (on_path("soffice") && on_path("pdftotext") && on_path("pdfinfo"))
        return nullptr;
    return "LibreOffice for Windows (soffice) and poppler (pdftotext, pdfinfo) are not on this Windows' PATH";
}

// PDF output and .doc conversion go through the same office.
constexpr const char* kNoOffice = "Neither Microsoft Word, WPS Office nor LibreOffice for Windows is installed here";

const char* pdf_output_missing()
{
    return pdf_output_available() ? nullptr : kNoOffice;
}

const char* doc_conversion_missing()
{
    return doc_converter::available() ? nullptr : kNoOffice;
}

const char* qr_reader_missing()
{
    return on_path("zbarimg") ? nullptr : "zbarimg is not installed on this Windows";
}

#else

const char* libreoffice_missing()
{
    return nullptr;
}

const char* pdf_output_missing()
{
    return nullptr;
}

const char* doc_conversion_missing()
{
    return nullptr;
}

const char* qr_reader_missing()
{
    return nullptr;
}

#endif

} // namespace fixture
