#pragma once

#include "convert/ConversionLimits.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

// Turns filled documents into PDF with the word processor installed on this
// machine. On Windows it is the first of Microsoft Word, WPS Office (both
// through COM automation) and LibreOffice that start-up found there; elsewhere
// a small pool of headless LibreOffice processes, fixed when Rowquill is
// built. A converter belongs to one batch and to the thread that made it.

// Whether PDF output can work here; cheap enough to ask before every batch.
bool pdf_output_available();
// Why PDF output cannot work here and what to install, as shown to the user.
QString pdf_output_missing_text();
// Which office makes the PDFs where there was a choice ("通过 WPS Office
// 转换"), for the PDF choices' tooltip; empty where the build has only one.
QString pdf_output_via_text();

struct PdfSettings {
    int processes = 0; // converter processes working at once; 0: one per processor Rowquill may use (at most kMaxPdfProcesses)
    int time_limit_ms = kConversionTimeLimitMs; // one document's conversion; a longer one is ended and counted as failed
};
constexpr int kMaxPdfProcesses = 8; // each LibreOffice takes a few hundred MB

struct PdfResult {
    int job = 0;
    QByteArray pdf; // the PDF file's bytes when it worked
    QString error; // why not, when it did not (the converter's own words inside)
    // For a document of marked copies: how many of the PDF's pages each copy
    // has, in order; empty when the layout could not tell.
    std::vector<int> copy_pages;
};

// Copies of one document, one after another, marked where each starts and
// ends by bookmarks named `prefix`, "S" or "E" and the copy's number from 1
// (as MergedDocument::mark_copies() marks them).
struct CopyMarks {
    QString prefix; // ASCII
    int copies = 0;
};

class PdfConverter {
public:
    virtual ~PdfConverter() = default;

    // How many documents it holds at once; submit only while in_flight() is below it.
    virtual int capacity() const = 0;
    virtual int in_flight() const = 0;
    // Hands over one document (the bytes of a .docx) under the caller's job
    // number. A document of marked copies is given the time of that many
    // documents (batch_time_limit_ms()), and its result tells each copy's
    // pages when it can.
    virtual void submit(int job, const QByteArray& docx, const CopyMarks& marks = {}) = 0;
    // Whether the results of marked documents can tell each copy's pages.
    virtual bool tells_copy_pages() const = 0;
    // How many documents it converts at the same time.
    virtual int processes() const = 0;
    // The jobs finished since the last call, in no particular order; waits up
    // to wait_ms for the first when none is finished yet.
    virtual std::vector<PdfResult> collect(int wait_ms) = 0;
    // The ids of the converter processes running now.
    virtual std::vector<qint64> process_ids() const = 0;
};

// Starts a converter for one batch. Its destructor ends every process it
// started, by process id, and removes every file it made. Raises EngineError
// when no converter can be started.
std::unique_ptr<PdfConverter> start_pdf_converter(const PdfSettings& settings);
