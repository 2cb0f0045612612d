#include "batch/BatchPlan.h"

#include "EngineError.h"
#include "NewFileWriter.h"
#include "batch/FormattedPlaceholders.h"
#include "batch/GenerateWorker.h"
#include "batch/PictureFiles.h"
#include "docx/DetailRows.h"
#include "docx/DocxDocument.h"
#include "docx/PictureFrame.h"
#include "convert/WordHandler.h"
#include "sheet/ExcelHandler.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>

// Sorts names into those a column can serve and those none can, and lists the headers that nothing
// uses. A text placeholder matches when a header has exactly its name or, failing that, when it
// asks for a header's values in a format. A picture matches through the column its name refers to.
PlaceholderMatch match_placeholders(const QStringList& placeholders, const QStringList& headers, const QStringList& pictures)
{
    const QSet<QString> headerSet(headers.begin(), headers.end());
    const QSet<QString> placeholderSet(placeholders.begin(), placeholders.end());
    PlaceholderMatch match;
    // Starting from the text placeholders is enough for exact matches, since a header of the same
    // name then counts as used. Names without a header do no harm, because only headers are looked
    // up in this set. Picture and formatted names differ from their header, so they add it
    // themselves.
    QSet<QString> used = placeholderSet;
    for (const QString& name : pictures) {
        // A name in both lists is left to the text loop below, so it is not reported twice.
        if (placeholderSet.contains(name))
            continue;
        const PicturePlaceholder picture = picture_placeholder_named(name, headers);
        if (headerSet.contains(picture.column)) {
            match.matched << name;
            used.insert(picture.column);
        } else {
            match.unmatched << name;
        }
    }
    for (const QString& name : placeholders) {
        if (headerSet.contains(name)) {
            match.matched << name;
            continue;
        }
        const std::optional<FormattedPlaceholder> formatted = formatted_placeholder(name, headers);
        if (formatted && formatted->format) {
            match.matched << name;
            used.insert(formatted->header);
        } else {
            match.unmatched << name;
        }
    }
    for (const QString& header : headers) {
        // A header that occurs twice in the sheet is listed once.
        if (!used.contains(header) && !match.unused.contains(header))
            match.unused << header;
    }
    // Text placeholders first, as the list shows them.
    const auto pictureFirst = [&](QStringList& list) {
        // The picture loop ran first, so its names stand in front. Splitting and rejoining keeps
        // the order within each group: P, A, B with P a picture becomes A, B, P.
        QStringList texts;
        QStringList images;
        for (const QString& name : list)
            (placeholderSet.contains(name) ? texts : images) << name;
        list = texts + images;
    };
    pictureFirst(match.matched);
    pictureFirst(match.unmatched);
    return match;
}

// The default places give the template's own list in its own order. Otherwise the names from
// skipped places are added, once each and without those in comments, and the whole list is sorted.
QStringList filled_placeholders(const WordHandler& word, FillPlaces places)
{
    QStringList placeholders = word.placeholders;
    if (places == FillPlaces::Default)
        return placeholders;
    for (const PlaceholderSite& site : word.template_check.skipped()) {
        if (site.where != docx::Place::Comment && !placeholders.contains(site.text))
            placeholders << site.text;
    }
    std::sort(placeholders.begin(), placeholders.end());
    return placeholders;
}

QString default_output_dir(const QString& template_path)
{
    // Only the path is worked out here; the folder is made in make_output_folder. A relative
    // template path is resolved against the current working directory.
    return QFileInfo(template_path).absoluteDir().filePath(QStringLiteral("output"));
}

std::optional<QString> unavailable_format(OutputFormat format)
{
    if (format != OutputFormat::Docx && !pdf_output_available())
        return pdf_output_missing_text();
    return std::nullopt;
}

namespace {

const QString kNoticeTitle = QStringLiteral("提示");
const QString kErrorTitle = QStringLiteral("错误");

// The first thing still missing before a batch can start ("请先加载…", or why
// the loaded sheet has no data rows), or nothing.
std::optional<QString> missing_input(const ExcelHandler& excel, const WordHandler& word)
{
    // The data comes before the template, so when both are missing the user is told about the data
    // first.
    if (excel.get_data().empty()) {
        const QString reason = excel.no_data_reason();
        return reason.isEmpty() ? QStringLiteral("请先加载Excel数据文件") : reason;
    }
    if (word.template_path.isEmpty())
        return QStringLiteral("请先加载Word模板文件");
    return std::nullopt;
}

// Fills the plan from the whole sheet. Row numbers, formatted columns and notes are still empty
// afterwards; preflight adds them once the rows are settled.
BatchPlan plan_batch(const ExcelHandler& excel, const WordHandler& word, const OutputSettings& settings)
{
    BatchPlan plan;
    // The template to fill may be a separate docx, but the display name and the default output
    // folder still follow template_path.
    plan.template_docx = word._docx_template_path.isEmpty() ? word.template_path : word._docx_template_path;
    plan.display_name = QFileInfo(word.template_path).completeBaseName();
    plan.headers = excel.headers;
    plan.data = excel.get_data();
    // Must be set before the next line: output_dir_is_default() takes no argument and can only go
    // by what the plan already holds.
    plan.settings = settings;
    plan.output_dir = plan.output_dir_is_default() ? default_output_dir(word.template_path) : settings.output_dir;
    plan.unmatched = match_placeholders(word.placeholders, excel.get_headers(), word.picture_placeholders).unmatched;
    plan.picture_folder = QFileInfo(excel.file_path).absolutePath();
    if (settings.fill_places == FillPlaces::Default) {
        for (const PlaceholderSite& site : word.template_check.skipped()) {
            if (site.where != docx::Place::Comment)
                plan.left_unfilled.push_back(site);
        }
    }
    // Places left unfilled count as something to fill. A template whose single placeholder sits in
    // a skipped place gives an empty first list but one entry in left_unfilled, so the user is
    // offered to fill it instead of being told there are no placeholders.
    plan.fills_nothing = filled_placeholders(word, settings.fill_places).isEmpty() && plan.left_unfilled.empty()
        && word.picture_placeholders.isEmpty();
    return plan;
}

// Every placeholder of the template, wherever it is (comments aside), each once.
QStringList all_placeholders(const WordHandler& word)
{
    return filled_placeholders(word, FillPlaces::Every);
}

// Adds a column to the plan for each placeholder that asks for a column's
// values in a format, and notes the chosen rows whose value it could not
// take. `rows` are the data rows (from 0) the batch keeps, which the plan's
// data already holds alone when it does not keep every row.
void add_formatted_columns(BatchPlan& plan, const ExcelHandler& excel, const WordHandler& word, const std::vector<int>& rows)
{
    const QStringList headers = excel.get_headers();
    // requests, names and formats grow together, and the table's columns and the untaken lists
    // below are read by the same index, so an entry must be added to all three or to none.
    std::vector<ColumnFormat> requests;
    QStringList names;
    QStringList formats;
    for (const QString& name : all_placeholders(word)) {
        const std::optional<FormattedPlaceholder> formatted = formatted_placeholder(name, headers);
        if (!formatted || !formatted->format)
            continue;
        // When a header occurs more than once its last column is taken: with A, B, A the index for
        // A is 2.
        requests.push_back({static_cast<int>(excel.headers.lastIndexOf(formatted->header)), *formatted->format});
        names << name;
        formats << formatted->format_text;
    }
    if (requests.empty())
        return;
    const ExcelHandler::FormattedColumns columns = excel.formatted_columns(requests);
    // The formatted table covers the whole sheet, so it is cut to the same rows as the plan's data
    // before the two are joined. The names are then appended to the headers in request order to
    // stay in line with the new columns.
    plan.data = plan.data.beside(plan.row_numbers.empty() ? columns.table : columns.table.rows_at(rows));
    plan.headers += names;
    // Untaken rows are numbered by the whole sheet, so this table of flags has its full length.
    // The indexing is unchecked: each entry of rows must lie inside the table.
    std::vector<bool> chosen(static_cast<std::size_t>(columns.table.row_count()), false);
    for (const int row : rows)
        chosen[static_cast<std::size_t>(row)] = true;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        // One note per placeholder, with the first affected row and the number of them. If rows 1,
        // 4 and 6 were not taken and 4 and 6 are chosen, first is 4 and count 2, and the note
        // names row 5 of 2 rows, counting from 1.
        int first = -1;
        int count = 0;
        for (const int row : columns.untaken[i]) {
            if (!chosen[static_cast<std::size_t>(row)])
                continue;
            if (first < 0)
                first = row;
            ++count;
        }
        if (count == 0)
            continue;
        plan.notes << QStringLiteral("%1: 第 %2 行的「%3」不是可以按「%4」写出的数字，已按原样填写（共 %5 行）")
                          .arg(placeholder_token(names[int(i)]))
                          .arg(first + 1)
                          .arg(columns.table.cell(first, int(i)), formats[int(i)])
                          .arg(count);
    }
}

// "[姓名]（文本框、首页页眉）, [日期]（脚注）": each name once, with its places.
QString describe_sites(const std::vector<PlaceholderSite>& sites)
{
    // Holds the names in the order they are first met, which the hash does not keep.
    QStringList names;
    QHash<QString, QStringList> places;
    for (const PlaceholderSite& site : sites) {
        if (!places.contains(site.text))
            names << site.text;
        // This access creates the entry when there is none, so the test for a new name has to come
        // before it.
        QStringList& where = places[site.text];
        if (!where.contains(place_name(site.where)))
            where << place_name(site.where);
    }
    QStringList described;
    for (const QString& name : names)
        described << QStringLiteral("%1（%2）").arg(placeholder_token(name), places.value(name).join(QStringLiteral("、")));
    return described.join(QStringLiteral(", "));
}

// The question for unmatched placeholders, unfilled ones, or both in one.
QString continue_question(const QStringList& unmatched, const std::vector<PlaceholderSite>& unfilled)
{
    QStringList parts;
    if (!unmatched.isEmpty())
        parts << QStringLiteral("以下占位符在Excel中未找到对应列:\n%1").arg(unmatched.join(QStringLiteral(", ")));
    if (!unfilled.empty())
        parts << QStringLiteral("以下占位符位于默认不会填写的位置，生成的文档中将保持原样:\n%1").arg(describe_sites(unfilled));
    parts << QStringLiteral("是否继续生成？");
    return parts.join(QStringLiteral("\n\n"));
}

// Gives no question, one or two. An empty template is asked about alone, since the others have
// nothing to show then. The last value of a question is true only where places are left unfilled,
// and makes filling everywhere a possible answer.
std::vector<PreflightQuestion> placeholder_questions(const BatchPlan& plan, QuestionStyle style)
{
    std::vector<PreflightQuestion> questions;
    if (plan.fills_nothing) {
        questions.push_back({QStringLiteral("模板中没有占位符"),
            QStringLiteral("模板中没有占位符，生成的文档都会相同。\n\n是否继续生成？")});
        return questions;
    }
    if (plan.unmatched.isEmpty() && plan.left_unfilled.empty())
        return questions;
    const bool unfilled = !plan.left_unfilled.empty();
    if (style == QuestionStyle::AllInOne) {
        questions.push_back(
            {QStringLiteral("是否继续生成"), continue_question(plan.unmatched, plan.left_unfilled), unfilled});
        return questions;
    }
    if (!plan.unmatched.isEmpty())
        questions.push_back({QStringLiteral("占位符未完全匹配"), continue_question(plan.unmatched, {})});
    if (unfilled)
        questions.push_back({QStringLiteral("部分占位符不会填写"), continue_question({}, plan.left_unfilled), true});
    return questions;
}

// The most rows the question about missing images names one by one.
constexpr int kNamedMissingRows = 10;

// The question about the chosen rows whose picture files are not there, or
// nothing when every named file is (an empty cell shows no picture).
std::optional<PreflightQuestion> missing_pictures_question(const BatchPlan& plan, const WordHandler& word)
{
    std::vector<int> columns;
    for (const QString& name : word.picture_placeholders) {
        const PicturePlaceholder picture = picture_placeholder_named(name, plan.headers);
        if (picture.kind != PicturePlaceholder::Kind::Image)
            continue;
        const int column = plan.headers.indexOf(picture.column);
        // Drops pictures whose column is not in the sheet, which are already among the unmatched
        // names, and checks a column shared by several placeholders once.
        if (column >= 0 && std::find(columns.begin(), columns.end(), column) == columns.end())
            columns.push_back(column);
    }
    if (columns.empty())
        return std::nullopt;
    const PictureFiles files(plan.picture_folder);
    QStringList lines;
    int missing = 0;
    for (int row = 0; row < plan.data.row_count(); ++row) {
        QStringList absent;
        for (const int column : columns) {
            const QString cell = plan.data.cell(row, column);
            if (!cell.trimmed().isEmpty() && !files.exists(cell))
                absent << cell.trimmed();
        }
        if (absent.isEmpty())
            continue;
        // Counting goes on after the tenth line so that the closing line can give the total: 13
        // affected rows give ten lines and then "等 13 行".
        if (++missing <= kNamedMissingRows) {
            // Rows are shown by their number in the full sheet. With rows 5 and 7 chosen, the
            // plan's second row is reported as 7.
            const int number = plan.row_numbers.empty() ? row + 1 : plan.row_numbers[static_cast<std::size_t>(row)];
            lines << QStringLiteral("第 %1 行：%2").arg(number).arg(absent.join(QStringLiteral("、")));
        }
    }
    if (missing == 0)
        return std::nullopt;
    if (missing > kNamedMissingRows)
        lines << QStringLiteral("等 %1 行").arg(missing);
    // Both texts go in through one arg call, so a file name that contains something like %2 is not
    // taken for a marker.
    return PreflightQuestion {QStringLiteral("部分图片找不到"),
        QStringLiteral("以下行的图片文件找不到，这些行将生成失败:\n%1\n\n相对路径从Excel文件所在的文件夹算起：%2\n\n是否继续生成？")
            .arg(lines.join(QLatin1Char('\n')), QDir::toNativeSeparators(plan.picture_folder))};
}

// Makes the plan's output folder when it does not exist yet and tries a new
// file in it; why the batch cannot write there, when it cannot.
std::optional<PreflightRefusal> make_output_folder(const BatchPlan& plan)
{
    using Reason = PreflightRefusal::Reason;
    using Kind = PreflightRefusal::Kind;
    // mkpath also succeeds when the folder is already there. If the default folder cannot be made,
    // the user is asked to choose one; for a chosen folder the failure is reported as an error.
    if (plan.output_dir_is_default() && !QDir().mkpath(plan.output_dir))
        return PreflightRefusal {Reason::NoDefaultOutputFolder, Kind::Warning, kNoticeTitle, QStringLiteral("请选择输出目录")};
    if (!QFileInfo(plan.output_dir).isDir() && !QDir().mkpath(plan.output_dir)) {
        return PreflightRefusal {Reason::CannotCreateOutputFolder, Kind::Critical, kErrorTitle,
            QStringLiteral("创建输出目录失败:\n%1")
                .arg(QStringLiteral("无法创建文件夹 %1").arg(QDir::toNativeSeparators(plan.output_dir)))};
    }
    // An existing folder passes the checks above even if it takes no new files, so this has to be
    // tried separately.
    if (const std::optional<QString> refused = new_file_refusal(plan.output_dir)) {
        return PreflightRefusal {Reason::CannotWriteOutputFolder, Kind::Critical, kErrorTitle,
            QStringLiteral("无法写入输出目录：%1（%2）").arg(QDir::toNativeSeparators(plan.output_dir), *refused)};
    }
    return std::nullopt;
}

} // namespace

Preflight preflight(const ExcelHandler& excel, const WordHandler& word, const OutputSettings& settings,
    const Asker& ask, QuestionStyle style)
{
    using Reason = PreflightRefusal::Reason;
    using Kind = PreflightRefusal::Kind;
    if (const std::optional<QString> missing = missing_input(excel, word))
        return PreflightRefusal {Reason::MissingInput, Kind::Warning, kNoticeTitle, *missing};
    if (const std::optional<QString> unavailable = unavailable_format(settings.output_format))
        return PreflightRefusal {Reason::FormatUnavailable, Kind::Warning, kNoticeTitle, *unavailable};
    auto chosen = chosen_rows(excel, settings);
    if (const QString* invalid = std::get_if<QString>(&chosen))
        return PreflightRefusal {Reason::InvalidChoice, Kind::Warning, kNoticeTitle, *invalid};
    const std::vector<int> rows = std::get<std::vector<int>>(std::move(chosen));
    if (rows.empty()) {
        return PreflightRefusal {Reason::NoRowsChosen, Kind::Warning, kNoticeTitle,
            QStringLiteral("没有符合生成范围的数据行，没有可生成的文档")};
    }
    BatchPlan plan = plan_batch(excel, word, settings);
    auto details = plan_details(excel, word, settings);
    if (PreflightRefusal* refused = std::get_if<PreflightRefusal>(&details))
        return *refused;
    DetailPlan detailPlan = std::get<DetailPlan>(std::move(details));
    plan.details = std::move(detailPlan.sheets);
    for (const DetailSheet& sheet : plan.details) {
        for (const QString& name : sheet.names)
            plan.unmatched.removeAll(name);
    }
    if (!detailPlan.outside_rows.empty()) {
        QStringList lines;
        for (const NearMiss& miss : detailPlan.outside_rows) {
            const QString line = QStringLiteral("%1（%2）").arg(miss.text, miss.reason);
            if (!lines.contains(line))
                lines << line;
        }
        const PreflightQuestion question {QStringLiteral("明细占位符不会填写"),
            QStringLiteral("以下明细占位符不会填写，生成的文档中将保持原样:\n%1\n\n是否继续生成？")
                .arg(lines.join(QLatin1Char('\n')))};
        if (ask(question) == PreflightAnswer::Decline)
            return PreflightRefusal {Reason::Declined, Kind::Declined, question.title, QString()};
    }
    for (const PreflightQuestion& question : placeholder_questions(plan, style)) {
        const PreflightAnswer answer = ask(question);
        if (answer == PreflightAnswer::Decline)
            return PreflightRefusal {Reason::Declined, Kind::Declined, question.title, QString()};
        if (answer == PreflightAnswer::FillEverywhere && question.offers_fill_everywhere) {
            plan.settings.fill_places = FillPlaces::Every;
            plan.left_unfilled.clear();
        }
    }
    // Only the chosen rows are copied, the formatted values beside them.
    if (!settings.rows.everything()) {
        plan.data = plan.data.rows_at(rows);
        for (const int row : rows)
            plan.row_numbers.push_back(row + 1);
    }
    if (const std::optional<PreflightQuestion> question = missing_pictures_question(plan, word)) {
        if (ask(*question) == PreflightAnswer::Decline)
            return PreflightRefusal {Reason::Declined, Kind::Declined, question->title, QString()};
    }
    try {
        add_formatted_columns(plan, excel, word, rows);
    } catch (const std::exception& error) {
        return PreflightRefusal {Reason::DataUnreadable, Kind::Critical, kErrorTitle,
            QStringLiteral("读取Excel数据失败:\n%1").arg(error_message(error))};
    }
    if (std::optional<PreflightRefusal> refused = make_output_folder(plan))
        return *std::move(refused);
    return plan;
}

std::unique_ptr<GenerateWorker> make_worker(const BatchPlan& plan)
{
    const OutputSettings& settings = plan.settings;
    auto worker = std::make_unique<GenerateWorker>(plan.template_docx, plan.headers, plan.data, plan.output_dir,
        settings.naming_rule, settings.naming_column, plan.display_name);
    worker->set_fill_places(settings.fill_places);
    worker->set_output_format(settings.output_format);
    worker->set_merge(settings.merge);
    worker->set_pdf_settings(settings.pdf_settings);
    worker->set_name_pattern(settings.name_pattern);
    worker->set_row_numbers(plan.row_numbers);
    worker->set_notes(plan.notes);
    worker->set_picture_folder(plan.picture_folder);
    worker->set_details(plan.details);
    return worker;
}

// The row counts from 0 in the whole sheet, not in a plan narrowed to chosen rows.
QString planned_file_name(const ExcelHandler& excel, const QString& display_name, const OutputSettings& settings, int row)
{
    const FileNaming naming {settings.naming_rule, settings.naming_column, display_name, settings.name_pattern};
    return file_name_for_row(naming, row, row_mapping(excel.headers, excel.get_data(), row));
}

std::optional<QString> naming_pattern_refusal(const ExcelHandler& excel, const OutputSettings& settings)
{
    // The pattern matters only when files are named by it one by one, so a faulty pattern does not
    // block a merged batch or another naming rule.
    if (settings.naming_rule != NamingRule::Pattern || settings.merge)
        return std::nullopt;
    return naming_pattern_error(settings.name_pattern, excel.get_headers());
}

QString detail_outside_row_reason()
{
    return QStringLiteral("明细占位符需放在表格的一行中");
}

QString detail_two_sheets_reason()
{
    return QStringLiteral("同一表格行中有两个明细表的占位符，这一行不会重复");
}

std::variant<DetailPlan, PreflightRefusal> plan_details(
    const ExcelHandler& excel, const WordHandler& word, const OutputSettings& settings)
{
    using Reason = PreflightRefusal::Reason;
    using Kind = PreflightRefusal::Kind;
    const QStringList mainHeaders = excel.get_headers();
    const QStringList placeholders = all_placeholders(word);
    std::map<QString, QStringList> sheetHeaders;
    std::map<QString, ExcelHandler::SheetContents> contents;
    try {
        for (const QString& name : placeholders) {
            if (mainHeaders.contains(name))
                continue;
            for (const QString& sheet : possible_detail_sheets(name)) {
                if (sheet == excel.current_sheet || !excel.sheet_names.contains(sheet) || contents.count(sheet))
                    continue;
                ExcelHandler::SheetContents read = excel.read_other_sheet(sheet);
                QStringList headers = read.headers;
                headers.removeAll(QString());
                sheetHeaders[sheet] = headers;
                contents[sheet] = std::move(read);
            }
        }
    } catch (const std::exception& error) {
        return PreflightRefusal {Reason::DataUnreadable, Kind::Critical, kErrorTitle,
            QStringLiteral("读取Excel数据失败:\n%1").arg(error_message(error))};
    }
    std::vector<DetailSheet> details;
    for (const QString& name : placeholders) {
        const std::optional<DetailPlaceholder> detail = detail_placeholder(name, mainHeaders, sheetHeaders);
        if (!detail)
            continue;
        auto sheet = std::find_if(details.begin(), details.end(), [&](const DetailSheet& d) { return d.sheet == detail->sheet; });
        const ExcelHandler::SheetContents& read = contents.at(detail->sheet);
        if (sheet == details.end()) {
            DetailSheet added;
            added.sheet = detail->sheet;
            const auto chosen = settings.detail_links.find(detail->sheet);
            added.link = chosen != settings.detail_links.end() ? chosen->second
                                                               : default_link(mainHeaders, sheetHeaders[detail->sheet]);
            if (added.link.isEmpty()) {
                return PreflightRefusal {Reason::DetailsUnusable, Kind::Warning, kNoticeTitle,
                    QStringLiteral("明细表「%1」与数据表「%2」没有相同的列名，无法确定每份文档的明细行。\n"
                                   "请在两个工作表中各放一列相同列名的编号（例如「订单号」）。")
                        .arg(detail->sheet, excel.current_sheet)};
            }
            for (const auto& [sheetName, headers] :
                {std::pair {excel.current_sheet, mainHeaders}, std::pair {detail->sheet, sheetHeaders[detail->sheet]}}) {
                if (!headers.contains(added.link)) {
                    return PreflightRefusal {Reason::DetailsUnusable, Kind::Warning, kNoticeTitle,
                        QStringLiteral("%1「%2」中没有列「%3」，无法按它对应明细表「%4」的行")
                            .arg(sheetName == excel.current_sheet ? QStringLiteral("数据表") : QStringLiteral("明细表"),
                                sheetName, added.link, detail->sheet)};
                }
            }
            added.main_column = excel.headers.lastIndexOf(added.link);
            added.headers = read.headers;
            added.data = read.data;
            added.index_rows(read.headers.lastIndexOf(added.link));
            details.push_back(std::move(added));
            sheet = details.end() - 1;
        }
        sheet->names << name;
        sheet->name_columns.push_back(read.headers.lastIndexOf(detail->header));
        sheet->name_formats.push_back(detail->format);
    }
    DetailPlan plan;
    if (details.empty())
        return plan;
    // Where the detail rows stand: a row that repeats at the top of every page
    // cannot also repeat per detail row, and placeholders that cannot repeat
    // are near misses.
    try {
        const std::unique_ptr<docx::Document> document = docx::Document::open(
            word._docx_template_path.isEmpty() ? word.template_path : word._docx_template_path);
        std::map<QString, std::set<QString>> names;
        for (const DetailSheet& sheet : details)
            names[sheet.sheet] = std::set<QString>(sheet.names.begin(), sheet.names.end());
        const docx::DetailLayout layout = docx::detail_layout(*document, names, settings.fill_places);
        for (const docx::DetailSite& group : layout.groups) {
            if (group.group.is_header()) {
                return PreflightRefusal {Reason::DetailsUnusable, Kind::Warning, kNoticeTitle,
                    QStringLiteral("明细表「%1」的占位符所在的表格行是「标题行重复」的标题行，不能按明细重复。\n"
                                   "请在 Word 中取消该行的「在各页顶端以标题行形式重复出现」，或把明细放到下一行。")
                        .arg(group.sheet)};
            }
        }
        for (const docx::DetailLayout::Stray& stray : layout.stray) {
            plan.outside_rows.push_back({placeholder_token(stray.name), stray.where, QString(),
                stray.two_sheets ? detail_two_sheets_reason() : detail_outside_row_reason()});
        }
    } catch (const std::exception& error) {
        return PreflightRefusal {Reason::DataUnreadable, Kind::Critical, kErrorTitle,
            QStringLiteral("读取Word模板失败:\n%1").arg(error_message(error))};
    }
    plan.sheets = std::move(details);
    return plan;
}

// Gives the chosen data rows, counted from 0, or the text saying why the settings are invalid. A
// bad name pattern is reported before the row choice is looked at. An empty list is not an error
// here; preflight refuses it with its own message.
std::variant<std::vector<int>, QString> chosen_rows(const ExcelHandler& excel, const OutputSettings& settings)
{
    if (const std::optional<QString> refused = naming_pattern_refusal(excel, settings))
        return *refused;
    return choose_rows(settings.rows, excel.headers, excel.get_data());
}
