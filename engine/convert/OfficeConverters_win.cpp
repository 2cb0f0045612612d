// On Windows the office is the first of Microsoft Word, WPS Office and
// LibreOffice that start-up finds (OfficeChoice.h), kept for the whole run:
// a choice that changed between the check and a batch would leave the
// window's texts naming the wrong one.
#include "convert/OfficeConverters.h"

#include "EngineError.h"
#include "convert/DocConverter.h"
#include "convert/OfficeChoice.h"
#include "convert/Registry_win.h"
#include "convert/WordAutomation_win.h"

#include <QtGlobal>

namespace {

OfficeProbe system_probe()
{
    OfficeProbe probe;
    probe.registry_text = [](const QString& key) { return QString::fromStdWString(registry_text(key.toStdWString())); };
    probe.environment = [](const QString& name) { return qEnvironmentVariable(name.toLocal8Bit().constData()); };
    // A ProgID an uninstalled office left registered would otherwise be
    // chosen over an office that is there, and fail every conversion.
    probe.registered = [machine = probe](const QString& prog_id) {
        const QString classId = QString::fromStdWString(automation_class_id(prog_id.toStdWString()));
        return !classId.isEmpty() && local_server_installed(classId, machine);
    };
    return probe;
}

const OfficeFound& office_found()
{
    static const OfficeFound found = choose_office(system_probe());
    return found;
}

} // namespace

Office chosen_office()
{
    return office_found().office;
}

namespace doc_converter {

bool available()
{
    return chosen_office() != Office::None;
}

QString application_name()
{
    return office_application_name(chosen_office());
}

QString install_hint()
{
    return office_install_hint(chosen_office());
}

void convert(const QString& doc_path, const QString& docx_path)
{
    const OfficeFound& found = office_found();
    switch (found.office) {
    case Office::MicrosoftWord:
    case Office::WpsOffice:
        automation_convert_doc(found.prog_id, doc_path, docx_path);
        return;
    case Office::LibreOffice:
        libreoffice_convert_doc(found.program, doc_path, docx_path);
        return;
    case Office::None:
        break;
    }
    throw EngineError(ErrorKind::ConversionFailed, QStringLiteral("找不到 %1").arg(any_office_text()));
}

} // namespace doc_converter

bool pdf_output_available()
{
    return doc_converter::available(); // the same office makes PDFs
}

QString pdf_output_missing_text()
{
    return office_missing_pdf_text();
}

QString pdf_output_via_text()
{
    return office_conversion_text(chosen_office());
}

std::unique_ptr<PdfConverter> start_pdf_converter(const PdfSettings& settings)
{
    const OfficeFound& found = office_found();
    switch (found.office) {
    case Office::MicrosoftWord:
    case Office::WpsOffice:
        return start_automation_pdf_converter(found.prog_id, office_name(found.office));
    case Office::LibreOffice:
        return start_libreoffice_pdf_converter(found.program, settings);
    case Office::None:
        break;
    }
    throw EngineError(ErrorKind::MissingComponent, pdf_output_missing_text());
}
