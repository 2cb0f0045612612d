#pragma once

// The converters behind DocConverter.h and PdfConverter.h, one per kind of
// office. Which one serves is decided in OfficeConverters_posix.cpp (always
// LibreOffice, looked up at every use) and OfficeConverters_win.cpp (the
// office chosen at start-up).
#include "convert/PdfConverter.h"

#include <QString>

#include <memory>

// LibreOffice run headless; `program` is the office program to start
// (libreoffice_office_program(), or on Windows the soffice.exe found at
// start-up). Raise EngineError as DocConverter.h and PdfConverter.h say.
void libreoffice_convert_doc(const QString& program, const QString& doc_path, const QString& docx_path);
std::unique_ptr<PdfConverter> start_libreoffice_pdf_converter(const QString& program, const PdfSettings& settings);

#ifdef _WIN32
// Microsoft Word's COM automation, or WPS Office's, which follows Word's
// object model: `prog_id` starts it, `name` is how messages call it.
void automation_convert_doc(const QString& prog_id, const QString& doc_path, const QString& docx_path);
std::unique_ptr<PdfConverter> start_automation_pdf_converter(const QString& prog_id, const QString& name);
#endif
