#pragma once

#include <QString>

// Turns a legacy Word document (.doc) into .docx with the word processor
// installed on this machine: on Windows the first of Microsoft Word, WPS
// Office (both through COM automation) and LibreOffice that start-up found
// there; elsewhere LibreOffice run headless, fixed when Rowquill is built.
namespace doc_converter {

// Whether the converter can run here (checked once, at start-up).
bool available();
// The program that does the work, as named in messages: "Microsoft Word",
// "WPS Office" or "LibreOffice" (on Windows without any, the three).
QString application_name();
// How to get the converter, for the message shown when it is missing.
QString install_hint();
// Converts doc_path into docx_path, replacing any file there. Raises
// EngineError carrying the converter's own message.
void convert(const QString& doc_path, const QString& docx_path);

} // namespace doc_converter
