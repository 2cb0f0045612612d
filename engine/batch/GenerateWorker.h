#pragma once

#include "batch/DetailSheets.h"
#include "batch/FileNaming.h"
#include "convert/PdfConverter.h"
#include "docx/FieldMapping.h"
#include "docx/PictureFill.h"
#include "docx/Placeholders.h"
#include "sheet/SheetTable.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

namespace docx {
class CompiledTemplate;
class Document;
struct DetailRows;
}
struct InflatedEntries;
class PictureFiles;

// A data row's mapping: header j gives the row's cell j ("" beyond the row's
// end); a repeated header keeps its first place and takes the later value.
FieldMapping row_mapping(const QStringList& headers, const SheetTable& data, int row);

// One batch on a thread of its own: a filled .docx per data row in the output
// folder (or its PDF, or both), named by the naming rule, never replacing an
// existing file. It reports only through its signals and works on its own
// copies of everything it is given.
class GenerateWorker : public QThread {
    Q_OBJECT

public:
    GenerateWorker(const QString& template_path, const QStringList& headers, const SheetTable& data,
        const QString& output_dir, NamingRule naming_rule, const QString& naming_column,
        const QString& template_display_name = QString(), QObject* parent = nullptr);
    ~GenerateWorker() override;

    // Asks the batch to end before its next row; callable from any thread.
    void stop();
    // Where each document is filled; set before the batch starts.
    void set_fill_places(FillPlaces places) { m_fill_places = places; }
    FillPlaces fill_places() const { return m_fill_places; }
    // What each row becomes; set before the batch starts.
    void set_output_format(OutputFormat format) { m_output_format = format; }
    OutputFormat output_format() const { return m_output_format; }
    // All rows into one document ("{template}_合并.docx") instead of one per
    // row; set before the batch starts.
    void set_merge(bool merge) { m_merge = merge; }
    bool merge() const { return m_merge; }
    // How PDFs are made (processes, time limit); set before the batch starts.
    void set_pdf_settings(const PdfSettings& settings) { m_pdf_settings = settings; }
    // The naming pattern, for the pattern rule; set before the batch starts.
    void set_name_pattern(const QString& pattern) { m_name_pattern = pattern; }
    // Each data row's own number (from 1), which names and logs it; empty
    // numbers the rows 1, 2, ... Set before the batch starts.
    void set_row_numbers(std::vector<int> numbers) { m_row_numbers = std::move(numbers); }
    // The number of the row at `index` (from 0).
    int row_number(int index) const;
    // Lines logged after the batch's first line, before any row.
    void set_notes(const QStringList& notes) { m_notes = notes; }
    // Where relative paths of picture files start (the workbook's folder);
    // set before the batch starts.
    void set_picture_folder(const QString& folder);
    // The sheets whose rows repeat table rows of each document, each linked
    // to the data rows by a column; set before the batch starts.
    void set_details(std::vector<DetailSheet> details);
    bool has_details() const { return m_details && !m_details->empty(); }

    // The file name for row `index` (from 0) under the naming rule.
    QString _get_filename(int index, const FieldMapping& mapping) const;
    // The row's mapping: header j gives row[j] ("" beyond the row's end); a
    // repeated header keeps its first place and takes the later value.
    FieldMapping build_mapping(int index) const;

    // Rows that failed in the last run, readable once it has finished.
    int failed_rows() const { return m_failed; }
    // Files the last run wrote, readable once it has finished.
    int written_files() const { return m_written; }

    const QString template_path;
    const QStringList headers;
    const SheetTable data;
    const QString output_dir;
    const NamingRule naming_rule;
    const QString naming_column;
    const QString template_display_name;

signals:
    void progress_signal(int current, int total);
    void log_signal(const QString& message);
    // Each line of log_signal again, sent right after it, with whether it
    // tells of a failure (a row's, or the batch's own).
    void log_line_signal(const QString& message, bool failure);
    void finished_signal(bool success, const QString& message);

protected:
    void run() override;

private:
    void _run_impl();
    // The batch's rows as .docx, or through the PDF converter; each returns
    // the number of rows written, or -1 when stopped.
    int run_docx_rows(int total);
    int run_pdf_rows(int total);
    int run_merged_rows(int total);

    // The template as a batch reads it, once: its bytes and its markup
    // parts inflated, or why they cannot be read.
    struct TemplateFile {
        QByteArray bytes;
        std::shared_ptr<const InflatedEntries> inflated;
        QString error;
        bool pictures = false; // whether it has a picture placeholder for one of the headers
    };
    TemplateFile read_template() const;
    // The template opened and filled with a row's mapping; raises, with the
    // template's own reason when it could not be read.
    // `details`: the row's detail rows when they are at hand, else made here.
    std::unique_ptr<docx::Document> fill_template(const FieldMapping& mapping, const TemplateFile& file,
        const std::map<QString, docx::DetailRows>* details = nullptr) const;
    // Row `index` as .docx bytes, through the compiled template where it
    // can take the row (`compiled` may be null), else filled as above;
    // raises as fill_template(). `name` is the row's file name by the naming rule.
    QByteArray row_docx(int index, const TemplateFile& file, const docx::CompiledTemplate* compiled, QString& name) const;
    // A row's rows of each detail sheet, by sheet.
    std::map<QString, docx::DetailRows> details_for(const FieldMapping& mapping) const;
    // The image files the rows name, read through the batch's cache.
    docx::ImageSource image_source() const;
    // The template compiled for this batch's keys, or null.
    std::unique_ptr<docx::CompiledTemplate> compile_template(const TemplateFile& file) const;
    // A finished row: counted as written or failed (its failure logged),
    // then the progress moves on to it.
    void count_row(int index, int total, const QString& failure, int& succeeded);
    // Sends a line on both log signals.
    void log_line(const QString& message, bool failure = false);
    // Logs a file by the name it was written under (`path`'s) and counts it,
    // as renamed too when a clash numbered it away from `planned_name`.
    void log_written(const QString& path, const QString& planned_name);
    // Writes the merged document in the batch's format(s); raises on
    // failure. False when a stop ended it before its PDF was written.
    bool write_merged(const QByteArray& docx);

    FillPlaces m_fill_places = FillPlaces::Default;
    OutputFormat m_output_format = OutputFormat::Docx;
    bool m_merge = false;
    PdfSettings m_pdf_settings;
    QString m_name_pattern;
    std::vector<int> m_row_numbers;
    QStringList m_notes;
    std::shared_ptr<PictureFiles> m_pictures;
    std::shared_ptr<const std::vector<DetailSheet>> m_details;
    std::atomic<bool> _is_running {true};
    std::atomic<int> m_failed {0};
    std::atomic<int> m_written {0};
    int m_renamed = 0; // files of this run written under a numbered name; the batch's thread alone
};
