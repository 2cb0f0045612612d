#pragma once

#include "batch/DetailSheets.h"
#include "batch/FileNaming.h"
#include "batch/OutputSettings.h"
#include "convert/PdfConverter.h"
#include "docx/Placeholders.h"
#include "docx/TemplateCheck.h"
#include "sheet/SheetTable.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class ExcelHandler;
class GenerateWorker;
class WordHandler;

// Everything a batch needs, worked out the same way for the window and the
// command line; each of them only asks the user in its own way.
struct BatchPlan {
    QString template_docx; // the .docx each row opens: the template, or a .doc's converted copy
    QString display_name; // the template's file name without its extension
    // Every header, empty ones included, then the name of each placeholder
    // that asks for a column's values in a format ("金额:大写").
    QStringList headers;
    // The chosen data rows, a column for each header (the formatted values
    // last).
    SheetTable data;
    // Each data row's own number in the sheet's data (from 1), as the
    // preview shows it; empty when every row is chosen (1, 2, ...).
    std::vector<int> row_numbers;
    // What the log says before the first row: formats that could not take
    // some value, which was filled as it is.
    QStringList notes;
    OutputSettings settings; // as the user chose them
    QString output_dir; // the chosen folder, or "output" beside the template
    QStringList unmatched; // placeholders that no header names, in list order
    // Placeholders this batch will leave as they are: in places not filled by
    // default, unless every place is filled. Comments, never filled and not
    // printed, are not counted.
    std::vector<PlaceholderSite> left_unfilled;
    bool fills_nothing = false; // no placeholder anywhere it fills: every document alike
    // Where the image files the rows name for pictures are looked for: the
    // workbook's folder.
    QString picture_folder;
    // The other sheets whose rows repeat table rows ("[订单明细.金额]"), each
    // with its link to the data rows.
    std::vector<DetailSheet> details;

    bool output_dir_is_default() const { return settings.output_dir.isEmpty(); }
};

// How a template's placeholders meet a sheet's non-empty headers; a
// placeholder matches the header with exactly its name, or the header it
// names with a format it knows ("[金额:大写]" matches 金额). Picture
// placeholders follow the text ones (a name that is both counts once) and
// match the column they show ("[二维码:网址]" matches 网址).
struct PlaceholderMatch {
    QStringList matched; // placeholders with a header, in list order
    QStringList unmatched; // placeholders without one, in list order
    QStringList unused; // headers no placeholder names, in column order, each once
};
PlaceholderMatch match_placeholders(
    const QStringList& placeholders, const QStringList& headers, const QStringList& pictures = {});

// The text placeholders a batch fills, in order, each once: those in the
// places filled by default and, with every place filled, those elsewhere too
// (comments never).
QStringList filled_placeholders(const WordHandler& word, FillPlaces places);

// Where a batch writes when no folder was chosen: "output" beside the template
// (a .doc template's own folder, not its converted copy's).
QString default_output_dir(const QString& template_path);

// Why this machine cannot write the format (no PDF converter), or nothing.
std::optional<QString> unavailable_format(OutputFormat format);

// A question put to the user before a batch starts.
struct PreflightQuestion {
    QString title;
    QString text;
    // It names placeholders in places filled only when asked: the user may
    // answer by having them filled too.
    bool offers_fill_everywhere = false;
};
enum class PreflightAnswer {
    Decline,
    GoAhead,
    FillEverywhere, // go ahead, filling every place (only to a question that offers it)
};
// Puts the question to the user.
using Asker = std::function<PreflightAnswer(const PreflightQuestion&)>;

// How the placeholder questions are put: one question per concern (unmatched
// placeholders, then unfilled ones), or all concerns in one question.
enum class QuestionStyle {
    OnePerConcern,
    AllInOne,
};

// Why a batch does not start, for the front end to show.
struct PreflightRefusal {
    enum class Reason {
        MissingInput, // no workbook, a sheet without data rows, or no template
        FormatUnavailable, // no PDF converter on this machine
        InvalidChoice, // malformed row numbers, or a row condition or naming pattern naming no column
        NoRowsChosen, // no data row meets the choice
        DataUnreadable, // the workbook could not be read again for formatted values or detail rows
        DetailsUnusable, // a detail sheet shares no header with the data sheet (or not the one chosen), or its rows cannot repeat
        Declined, // the user said no to a question
        NoDefaultOutputFolder, // "output" beside the template cannot be made
        CannotCreateOutputFolder, // the chosen folder cannot be made
        CannotWriteOutputFolder, // the output folder takes no new files (no permission, read-only medium)
    };
    enum class Kind {
        Warning,
        Critical,
        Declined, // nothing to show: the user already answered
    };
    Reason reason = Reason::Declined;
    Kind kind = Kind::Declined;
    QString title; // "提示" or "错误"; the question's title when declined
    QString message; // empty when declined
};

// A plan ready to run, or why not.
using Preflight = std::variant<BatchPlan, PreflightRefusal>;

// Everything the window and the command line do between "generate" and the
// batch starting, in one order: missing input, an unavailable output format,
// the row choice and naming pattern, the placeholder questions, the
// question about missing picture files, the formatted values, and only after every yes the output folder (made
// when missing, then tried with a file of its own), so a declined question
// leaves nothing behind and a folder that takes no files is refused once,
// before any row. `ask` is called only for questions that apply, in that
// order, and not again after a no.
Preflight preflight(const ExcelHandler& excel, const WordHandler& word, const OutputSettings& settings,
    const Asker& ask, QuestionStyle style = QuestionStyle::OnePerConcern);

std::unique_ptr<GenerateWorker> make_worker(const BatchPlan& plan);

// The name a batch with these settings gives data row `row` (from 0) of the
// loaded sheet, for a template of this display name.
QString planned_file_name(const ExcelHandler& excel, const QString& display_name, const OutputSettings& settings, int row);

// Why the naming pattern cannot name this sheet's files, when the batch
// names its files by one (a merged document has a name of its own).
std::optional<QString> naming_pattern_refusal(const ExcelHandler& excel, const OutputSettings& settings);

// The detail sheets a template's placeholders name in the loaded workbook,
// read and linked to the sheet's data rows by the chosen or first shared
// header, or why they cannot be (a refusal with its message). Rows are
// kept whole: a document takes the detail rows of its own link cell.
struct DetailPlan {
    std::vector<DetailSheet> sheets;
    // Detail placeholders that stay as they are (in no table row, or in a row
    // holding another detail sheet's), each once per place, as near misses.
    std::vector<NearMiss> outside_rows;
};
std::variant<DetailPlan, PreflightRefusal> plan_details(
    const ExcelHandler& excel, const WordHandler& word, const OutputSettings& settings);
// The near misses of detail placeholders that do not repeat: in no table
// row, or in a row with another detail sheet's.
QString detail_outside_row_reason();
QString detail_two_sheets_reason();

// The data rows (from 0) a choice keeps, or why it cannot be applied; the
// naming pattern's refusal first, when there is one.
std::variant<std::vector<int>, QString> chosen_rows(const ExcelHandler& excel, const OutputSettings& settings);
