#pragma once

#include <QString>
#include <QStringList>

// Reading PDFs back with poppler-utils, and making them with LibreOffice.

// The text of each page as pdftotext reads it, without white space around it.
QStringList pdf_pages(const QString& pdf);
// The page count pdfinfo gives, or -1.
int pdf_page_count(const QString& pdf);
// pdftotext puts spaces between scripts ("员工 1"); compare without them.
QString without_spaces(QString text);
// Converts a document to PDF in `folder` with soffice and a throw-away
// profile; the PDF's path, or "" when it failed.
QString convert_to_pdf(const QString& document, const QString& folder);
// Converts each document to PDF in `folder`, one after another in one soffice
// call with a throw-away profile, as each would be alone; false when it failed.
bool convert_each_to_pdf(const QStringList& documents, const QString& folder);
