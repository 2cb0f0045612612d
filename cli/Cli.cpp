#include "Cli.h"
#include "Usage.h"

#include "EngineError.h"
#include "Version.h"
#include "batch/BatchPlan.h"
#include "batch/FormattedPlaceholders.h"
#include "batch/GenerateWorker.h"
#include "convert/WordHandler.h"
#include "docx/PictureFrame.h"
#include "sheet/ExcelHandler.h"

#include <QEventLoop>
#include <QMap>
#include <QTextStream>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTime>
#include <QTimer>

#include <algorithm>

#include <atomic>
#include <csignal>
#include <optional>
#include <variant>

namespace {

// The number of a signal not yet dealt with, or 0. run_batch takes it with exchange, which reads
// and clears in one step, so a signal that arrives in between is not lost.
std::atomic<int> g_stopSignal {0};
// How often a running batch looks for Ctrl-C.
constexpr int kStopPollMs = 50;
// The longest a batch's log line waits before reaching stdout.
constexpr int kLogFlushMs = 100;

// Help counts as the sole argument: "sheet -h" prints it, while "sheet -h book.xlsx" goes on to
// the parser and ends as a usage error.
bool asks_for_help(const QStringList& arguments)
{
    return arguments.size() == 1
        && (arguments.first() == QLatin1String("-h") || arguments.first() == QLatin1String("--help"));
}

int print_usage(QTextStream& out, const QString& usage)
{
    out << usage;
    out.flush();
    return kExitOk;
}

// The first line of a command's help: its synopsis.
QString synopsis_of(const QString& usage)
{
    return usage.section(QLatin1Char('\n'), 0, 0);
}

// Hands back the exit code so that a caller can report and return in one statement.
// choose_naming_column wants the message alone and drops the code.
int usage_error(QTextStream& err, const QString& message)
{
    err << message << '\n' << QStringLiteral("运行 rowquill-cli --help 查看用法。") << '\n';
    err.flush();
    return kExitUsage;
}

// Each text goes through json_quote, so quotes and line breaks in a name cannot break the array.
// An empty list gives [].
QString json_list(const QStringList& texts)
{
    QStringList quoted;
    quoted.reserve(texts.size());
    for (const QString& text : texts)
        quoted << json_quote(text);
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Loads a workbook and, when one is named, a sheet of it, with the headers
// from `header_row`; says why not on `err`.
bool load_workbook(
    ExcelHandler& excel, const QString& path, const std::optional<QString>& sheet, int header_row, QTextStream& err)
{
    // Has to be set before the load, which is given the path and nothing else.
    excel.header_row = header_row;
    if (!load_reported(err, QStringLiteral("加载Excel失败:"), [&] { excel.load(path); }))
        return false;
    // Without a sheet name the sheet that load settled on stays, and that counts as success. A
    // named sheet is loaded in a second step with a message of its own.
    return !sheet || load_reported(err, QStringLiteral("加载工作表失败:"), [&] { excel.load_sheet(*sheet); });
}

// Says on `err` why the loaded sheet has no data rows, when it has none.
void note_no_data(const ExcelHandler& excel, QTextStream& err)
{
    // An empty sheet is a remark and not a failure: the callers go on and the exit code does not
    // change.
    const QString reason = excel.no_data_reason();
    if (!reason.isEmpty()) {
        err << reason << '\n';
        err.flush();
    }
}

// The row a --header-row value names; empty unless it is 1 to kMaxHeaderRow.
std::optional<int> header_row_from_text(const QString& text)
{
    // toInt refuses text such as "2x" as well as numbers too large for an int; zero and negative
    // numbers fall to the range test.
    bool number = false;
    const int row = text.toInt(&number);
    if (!number || row < 1 || row > kMaxHeaderRow)
        return std::nullopt;
    return row;
}

QString header_row_error()
{
    return QStringLiteral("--header-row 只能是 1 到 %1 之间的整数").arg(kMaxHeaderRow);
}

// Loads a template; says why not on `err`, leaving no converted copy behind.
bool load_template(WordHandler& word, const QString& path, QTextStream& err)
{
    if (load_reported(err, QStringLiteral("加载Word模板失败:"), [&] { word.load_template(path); }))
        return true;
    word.close();
    return false;
}

// Keeps "not given" apart from "given but empty", which value() alone would merge. The sheet and
// the naming column each have a default that applies when the option is absent.
std::optional<QString> option(const QMap<QString, QString>& options, const QString& name)
{
    return options.contains(name) ? std::optional<QString>(options.value(name)) : std::nullopt;
}

// Picture placeholders with their kind ("picture" or "qr", which the headers
// decide when a header is named like the whole placeholder); with `where`,
// each place they are in.
QString json_pictures(const std::vector<PlaceholderSite>& sites, const QStringList& headers, bool where)
{
    QStringList objects;
    QStringList seen;
    for (const PlaceholderSite& site : sites) {
        // Without places a placeholder is listed once, at its first appearance. With `where` the
        // repeats stay, since each entry tells a different place.
        if (!where && seen.contains(site.text))
            continue;
        seen << site.text;
        // The headers can change the kind. command_placeholders has no sheet and passes none, so
        // there the placeholder's own text decides.
        const bool qr = picture_placeholder_named(site.text, headers).kind == PicturePlaceholder::Kind::QrCode;
        QString object = QStringLiteral("{\"name\": %1").arg(json_quote(site.text));
        if (where)
            object += QStringLiteral(", \"where\": %1").arg(json_quote(place_id(site.where)));
        objects << object + QStringLiteral(", \"kind\": \"%1\"}").arg(qr ? QStringLiteral("qr") : QStringLiteral("picture"));
    }
    return QLatin1Char('[') + objects.join(QStringLiteral(", ")) + QLatin1Char(']');
}

int command_placeholders(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    if (asks_for_help(arguments))
        return print_usage(out, placeholders_usage());
    if (arguments.size() != 1 || arguments.first().startsWith(QLatin1Char('-')))
        return usage_error(err, synopsis_of(placeholders_usage()));
    const QString path = arguments.first();
    WordHandler handler;
    if (!load_template(handler, path, err))
        return kExitFailure;
    // Text and picture placeholders are merged, and a name found in both is listed once. Sorting
    // makes the order independent of where the names stand in the template.
    QStringList names = handler.placeholders;
    for (const QString& picture : handler.picture_placeholders) {
        if (!names.contains(picture))
            names << picture;
    }
    std::sort(names.begin(), names.end());
    out << QStringLiteral("{\"template\": ") << json_quote(path) << QStringLiteral(", \"placeholders\": ")
        << json_list(names) << QStringLiteral(", \"pictures\": ")
        << json_pictures(handler.template_check.pictures, {}, false) << QStringLiteral("}") << '\n';
    out.flush();
    handler.close();
    return kExitOk;
}

int command_sheet(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    if (asks_for_help(arguments))
        return print_usage(out, sheet_usage());
    const QString usage = synopsis_of(sheet_usage());
    QString path;
    QString sheet;
    bool sheetGiven = false;
    bool displayed = false;
    // Kept as text until the loop is over. Being set is what reveals a second --header-row, and an
    // absent one is read as "1" below.
    std::optional<QString> headerRowText;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--displayed")) {
            displayed = true;
        } else if (argument == QLatin1String("--sheet")) {
            // Steps on to the value first; the bound test catches an option that ends the command
            // line. The value is taken as it stands, even with a leading dash.
            if (++i >= arguments.size() || sheetGiven)
                return usage_error(err, usage);
            sheet = arguments[i];
            sheetGiven = true;
        } else if (argument.startsWith(QLatin1String("--sheet="))) {
            // 8 is the length of "--sheet=", as 13 below is that of "--header-row=".
            sheet = argument.mid(8);
            sheetGiven = true;
        } else if (argument == QLatin1String("--header-row")) {
            if (++i >= arguments.size() || headerRowText)
                return usage_error(err, usage);
            headerRowText = arguments[i];
        } else if (argument.startsWith(QLatin1String("--header-row="))) {
            if (headerRowText)
                return usage_error(err, usage);
            headerRowText = argument.mid(13);
        } else if (path.isEmpty() && !argument.startsWith(QLatin1Char('-'))) {
            // The first argument without a leading dash is the workbook; a second one ends in the
            // usage error below.
            path = argument;
        } else {
            return usage_error(err, usage);
        }
    }
    if (path.isEmpty())
        return usage_error(err, usage);
    const std::optional<int> headerRow = header_row_from_text(headerRowText.value_or(QStringLiteral("1")));
    if (!headerRow)
        return usage_error(err, header_row_error() + QLatin1Char('\n') + usage);

    ExcelHandler handler;
    handler.displayed_text = displayed;
    if (!load_workbook(handler, path, sheetGiven ? std::optional<QString>(sheet) : std::nullopt, *headerRow, err))
        return kExitFailure;
    note_no_data(handler, err);
    // The loading is over before the first byte goes out, so a workbook or sheet that cannot be
    // loaded leaves standard output empty instead of holding half an object.
    out << QStringLiteral("{\"file\": ") << json_quote(path) << QStringLiteral(", \"sheets\": ")
        << json_list(handler.sheet_names) << QStringLiteral(", \"sheet\": ") << json_quote(handler.current_sheet)
        << QStringLiteral(", \"headers\": ") << json_list(handler.headers) << QStringLiteral(", \"data\": [");
    // Written in pieces of about 64 K characters, each cell's text escaped
    // straight from the table: a sheet of 100,000 rows is never held twice.
    const SheetTable& data = handler.get_data();
    const int columns = data.column_count();
    QString piece;
    piece.reserve(1 << 16);
    for (int row = 0; row < data.row_count(); ++row) {
        piece += row > 0 ? QLatin1String(", [") : QLatin1String("[");
        int next = 0; // the next column to write
        // for_each_cell may pass over columns, and this fills the gap with empty strings so that
        // each row has an entry per column. With `next` at 1 and a cell at column 3 it writes two
        // of them and leaves `next` at 3. It relies on the cells coming in rising column order.
        const auto empty_until = [&](int column) {
            for (; next < column; ++next)
                piece += next > 0 ? QLatin1String(", \"\"") : QLatin1String("\"\"");
        };
        data.for_each_cell(row, [&](int column, QStringView text) {
            empty_until(column);
            if (next > 0)
                piece += QLatin1String(", ");
            append_json_quoted(piece, text);
            ++next;
        });
        // Fills the columns after the row's last cell; a row without cells becomes a full row of
        // empty strings.
        empty_until(columns);
        piece += QLatin1Char(']');
        // The limit is 61440 characters, 4096 short of the size first reserved. It is tested
        // between rows, so a long row can carry a piece beyond it.
        if (piece.size() >= (1 << 16) - 4096) {
            out << piece;
            piece.clear();
        }
    }
    // Writes what remains below the limit, then closes the array and the object opened before the
    // loop.
    out << piece << QStringLiteral("]}") << '\n';
    out.flush();
    handler.close();
    return kExitOk;
}

// Reads "--name value" and "--name=value" options; returns false on a usage
// error. A valued option may be given once, unless it is `repeatable`: then
// each of its values, in order, goes to `repeated`.
bool parse_options(const QStringList& arguments, const QStringList& valued, const QStringList& flags,
    QMap<QString, QString>* values, QString* error, const QStringList& repeatable = {},
    QMap<QString, QStringList>* repeated = nullptr)
{
    for (int i = 0; i < arguments.size(); ++i) {
        QString name = arguments[i];
        QString value;
        bool hasValue = false;
        // The first equals sign splits the argument: "--where=部门=财务部" gives the name --where and
        // the value 部门=财务部.
        const int equals = name.indexOf(QLatin1Char('='));
        if (name.startsWith(QLatin1String("--")) && equals > 0) {
            value = name.mid(equals + 1);
            name = name.left(equals);
            hasValue = true;
        }
        // A flag written with a value, such as --yes=1, does not match here and ends as an
        // unrecognised argument. Giving a flag twice does no harm.
        if (flags.contains(name) && !hasValue) {
            values->insert(name, QString());
        } else if (valued.contains(name)) {
            if (!hasValue) {
                // The next argument is the value whatever it looks like, so after --output even
                // "--merge" is taken as the folder.
                if (++i >= arguments.size()) {
                    *error = QStringLiteral("选项 %1 缺少参数").arg(name);
                    return false;
                }
                value = arguments[i];
            }
            // These values bypass `values`, so looking for a repeatable option there finds
            // nothing. A caller that names repeatable options must pass the `repeated` map, which
            // is used here without a null test.
            if (repeatable.contains(name)) {
                (*repeated)[name] << value;
                continue;
            }
            if (values->contains(name)) {
                *error = QStringLiteral("选项 %1 只能给一次").arg(name);
                return false;
            }
            values->insert(name, value);
        } else {
            *error = QStringLiteral("无法识别的参数: %1").arg(arguments[i]);
            return false;
        }
    }
    return true;
}

// The carriage return draws each bar over the last. The product is taken in 64 bits because 30
// times the row count leaves the int range above some 71 million rows. At 7 of 20, 210 / 20 gives
// 10 filled places; a total of 0 gives an empty bar.
QString progress_bar(int current, int total)
{
    constexpr int kWidth = 30;
    const int filled = total > 0 ? static_cast<int>(static_cast<qint64>(current) * kWidth / total) : 0;
    return QStringLiteral("\r[%1%2] %3/%4")
        .arg(QString(filled, QLatin1Char('#')), QString(kWidth - filled, QLatin1Char('-')))
        .arg(current)
        .arg(total);
}

QString json_sites(const std::vector<PlaceholderSite>& sites)
{
    QStringList objects;
    for (const PlaceholderSite& site : sites) {
        // Both texts go into one arg call, which replaces the markers in a single pass. With two
        // chained calls a placeholder whose name contains "%2" would have that part replaced as
        // well.
        objects << QStringLiteral("{\"name\": %1, \"where\": %2}").arg(json_quote(site.text), json_quote(place_id(site.where)));
    }
    return QLatin1Char('[') + objects.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// A miss without a suggestion gets JSON null instead of an empty string, and the reason key is
// there only when a reason exists, so a reader has to expect both forms.
QString json_near_misses(const std::vector<NearMiss>& misses)
{
    QStringList objects;
    for (const NearMiss& miss : misses) {
        QString object = QStringLiteral("{\"text\": %1, \"where\": %2, \"suggest\": %3")
                             .arg(json_quote(miss.text), json_quote(place_id(miss.where)),
                                 miss.suggest.isEmpty() ? QStringLiteral("null") : json_quote(miss.suggest));
        // Only a miss that is not a spelling says why.
        if (!miss.reason.isEmpty())
            object += QStringLiteral(", \"reason\": ") + json_quote(miss.reason);
        objects << object + QLatin1Char('}');
    }
    return QLatin1Char('[') + objects.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Each detail placeholder: its sheet, the link column and how many of the
// sheet's rows a document gets (the fewest and the most over the data rows),
// and whether it stands in no table row.
QString json_details(const DetailPlan& plan, const ExcelHandler& excel)
{
    QStringList objects;
    for (const DetailSheet& sheet : plan.sheets) {
        QStringList links;
        for (int row = 0; row < excel.get_data().row_count(); ++row)
            links << excel.get_data().cell(row, sheet.main_column);
        const auto [fewest, most] = sheet.rows_per_document(links);
        for (const QString& name : sheet.names) {
            objects << QStringLiteral("{\"name\": %1, \"kind\": \"detail\", \"sheet\": %2, \"link\": %3, "
                                      "\"sheet_rows\": %4, \"rows_per_document\": {\"min\": %5, \"max\": %6}, "
                                      "\"in_table_row\": %7}")
                           .arg(json_quote(name), json_quote(sheet.sheet), json_quote(sheet.link))
                           .arg(sheet.data.row_count())
                           .arg(fewest)
                           .arg(most)
                           .arg(std::any_of(plan.outside_rows.begin(), plan.outside_rows.end(),
                                    [&](const NearMiss& miss) {
                                        return miss.text == placeholder_token(name)
                                            && miss.reason == detail_outside_row_reason();
                                    })
                                   ? QStringLiteral("false")
                                   : QStringLiteral("true"));
        }
    }
    return QLatin1Char('[') + objects.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Reads "明细表=列" options into the settings; false, said on `err`, for one
// written otherwise.
bool read_links(const QStringList& texts, OutputSettings& settings, QTextStream& err, const QString& usage)
{
    for (const QString& text : texts) {
        const int equals = text.indexOf(QLatin1Char('='));
        if (equals <= 0 || equals == text.size() - 1) {
            usage_error(err, QStringLiteral("--link 的写法是 明细表=列名: %1\n").arg(text) + usage);
            return false;
        }
        settings.detail_links[text.left(equals).trimmed()] = text.mid(equals + 1).trimmed();
    }
    return true;
}

// False, said on `err`, when a --link names a sheet the workbook does not have.
bool links_name_sheets(const ExcelHandler& excel, const OutputSettings& settings, QTextStream& err)
{
    for (const auto& [sheet, link] : settings.detail_links) {
        (void)link;
        if (!excel.sheet_names.contains(sheet)) {
            usage_error(err, QStringLiteral("--link: 工作簿中没有工作表「%1」（可用的工作表: %2）")
                                 .arg(sheet, excel.sheet_names.join(QStringLiteral("、"))));
            return false;
        }
    }
    return true;
}

int command_check(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    const QString usage = synopsis_of(check_usage());
    if (asks_for_help(arguments))
        return print_usage(out, check_usage());
    QMap<QString, QString> options;
    QString error;
    const QString link = QStringLiteral("--link");
    const QStringList valued = {QStringLiteral("--template"), QStringLiteral("--data"), QStringLiteral("--sheet"),
        QStringLiteral("--header-row"), link};
    QMap<QString, QStringList> repeated;
    if (!parse_options(arguments, valued, {}, &options, &error, {link}, &repeated))
        return usage_error(err, error + QLatin1Char('\n') + usage);
    OutputSettings settings;
    if (!read_links(repeated.value(link), settings, err, usage))
        return kExitUsage;
    if (!options.contains(QStringLiteral("--template")))
        return usage_error(err, QStringLiteral("需要 --template\n") + usage);
    const bool withData = options.contains(QStringLiteral("--data"));
    for (const QString& sheetOption : {QStringLiteral("--sheet"), QStringLiteral("--header-row"), link}) {
        if ((options.contains(sheetOption) || repeated.contains(sheetOption)) && !withData)
            return usage_error(err, QStringLiteral("%1 需要与 --data 一起使用\n").arg(sheetOption) + usage);
    }
    const std::optional<int> headerRow =
        header_row_from_text(options.value(QStringLiteral("--header-row"), QStringLiteral("1")));
    if (!headerRow)
        return usage_error(err, header_row_error() + QLatin1Char('\n') + usage);

    ExcelHandler excel;
    if (withData) {
        if (!load_workbook(excel, options.value(QStringLiteral("--data")), option(options, QStringLiteral("--sheet")),
                *headerRow, err))
            return kExitFailure;
        note_no_data(excel, err);
        if (!links_name_sheets(excel, settings, err))
            return kExitUsage;
    }
    const QString path = options.value(QStringLiteral("--template"));
    WordHandler word;
    if (!load_template(word, path, err))
        return kExitFailure;
    const QStringList headers = withData ? excel.get_headers() : QStringList();
    out << QStringLiteral("{\"template\": ") << json_quote(path) << QStringLiteral(", \"placeholders\": ")
        << json_list(word.placeholders) << QStringLiteral(", \"skipped\": ")
        << json_sites(word.template_check.skipped()) << QStringLiteral(", \"pictures\": ")
        << json_pictures(word.template_check.pictures, headers, true);
    // Detail placeholders in no table row are near misses too.
    const auto details = withData ? plan_details(excel, word, settings) : std::variant<DetailPlan, PreflightRefusal>();
    std::vector<NearMiss> misses = template_near_misses(word.template_check, headers);
    if (const auto* plan = std::get_if<DetailPlan>(&details))
        misses.insert(misses.end(), plan->outside_rows.begin(), plan->outside_rows.end());
    out << QStringLiteral(", \"near_misses\": ") << json_near_misses(misses);
    if (withData) {
        PlaceholderMatch match = match_placeholders(word.placeholders, headers, word.picture_placeholders);
        // Only a template with detail placeholders gets the keys.
        if (const auto* refused = std::get_if<PreflightRefusal>(&details)) {
            out << QStringLiteral(", \"details\": [], \"details_refused\": ") << json_quote(refused->message);
        } else if (const DetailPlan& plan = std::get<DetailPlan>(details); !plan.sheets.empty()) {
            out << QStringLiteral(", \"details\": ") << json_details(plan, excel);
            for (const DetailSheet& sheet : plan.sheets) {
                for (const QString& name : sheet.names)
                    match.unmatched.removeAll(name);
            }
        }
        out << QStringLiteral(", \"unmatched\": ") << json_list(match.unmatched) << QStringLiteral(", \"unused\": ")
            << json_list(match.unused);
    }
    out << QStringLiteral("}") << '\n';
    out.flush();
    word.close();
    excel.close();
    return kExitOk;
}

int exit_code(PreflightRefusal::Reason reason)
{
    switch (reason) {
    case PreflightRefusal::Reason::FormatUnavailable:
    case PreflightRefusal::Reason::InvalidChoice:
    case PreflightRefusal::Reason::DetailsUnusable:
        return kExitUsage;
    case PreflightRefusal::Reason::Declined:
        return kExitDeclined;
    case PreflightRefusal::Reason::MissingInput:
    case PreflightRefusal::Reason::NoRowsChosen:
    case PreflightRefusal::Reason::DataUnreadable:
    case PreflightRefusal::Reason::NoDefaultOutputFolder:
    case PreflightRefusal::Reason::CannotCreateOutputFolder:
    case PreflightRefusal::Reason::CannotWriteOutputFolder:
        break;
    }
    return kExitFailure;
}

// What a generate command line asks for, read before anything is loaded.
struct GenerateRequest {
    QString data;
    QString template_path;
    std::optional<QString> sheet;
    int header_row = 1;
    bool displayed = false;
    std::optional<QString> naming_column; // as given; the first column otherwise
    bool go_ahead = false; // --yes
    OutputSettings settings; // all but the naming column, which needs the sheet
};

// Reads a generate command line; on a usage error, or when the format asked
// for cannot be written here, says so on `err` and gives the exit code.
std::variant<GenerateRequest, int> read_generate_request(const QStringList& arguments, QTextStream& err)
{
    const QString usage = generate_synopsis();
    QMap<QString, QString> options;
    QString error;
    const QString where = QStringLiteral("--where");
    const QString link = QStringLiteral("--link");
    QMap<QString, QStringList> repeated;
    if (!parse_options(
            arguments, generate_valued_options(), generate_flags(), &options, &error, {where, link}, &repeated))
        return usage_error(err, error + QLatin1Char('\n') + usage);
    if (!options.contains(QStringLiteral("--data")) || !options.contains(QStringLiteral("--template")))
        return usage_error(err, QStringLiteral("需要 --data 和 --template\n") + usage);
    const bool patternGiven = options.contains(QStringLiteral("--name-pattern"));
    const std::optional<NamingRule> namingRule = naming_rule_from_name(
        options.value(QStringLiteral("--naming"), patternGiven ? QStringLiteral("pattern") : QStringLiteral("column")));
    if (!namingRule)
        return usage_error(err, QStringLiteral("--naming 只能是 column、sequence、column_sequence 或 pattern\n") + usage);
    if ((*namingRule == NamingRule::Pattern) != patternGiven) {
        return usage_error(err,
            (patternGiven ? QStringLiteral("--name-pattern 只用于 --naming pattern\n")
                          : QStringLiteral("--naming pattern 需要 --name-pattern\n"))
                + usage);
    }
    GenerateRequest request;
    if (options.contains(QStringLiteral("--rows"))) {
        request.settings.rows.by_number = true;
        request.settings.rows.ranges = options.value(QStringLiteral("--rows"));
        const auto ranges = parse_row_ranges(request.settings.rows.ranges);
        if (const QString* malformed = std::get_if<QString>(&ranges))
            return usage_error(err, *malformed + QLatin1Char('\n') + usage);
    }
    for (const QString& text : repeated.value(where)) {
        auto condition = parse_row_condition(text);
        if (const QString* malformed = std::get_if<QString>(&condition))
            return usage_error(err, *malformed + QLatin1Char('\n') + usage);
        request.settings.rows.conditions.push_back(std::get<RowCondition>(std::move(condition)));
    }
    if (!read_links(repeated.value(link), request.settings, err, usage))
        return kExitUsage;
    request.settings.name_pattern = options.value(QStringLiteral("--name-pattern"));
    const std::optional<OutputFormat> format =
        output_format_from_name(options.value(QStringLiteral("--format"), QStringLiteral("docx")));
    if (!format)
        return usage_error(err, QStringLiteral("--format 只能是 docx、pdf 或 both\n") + usage);
    if (options.contains(QStringLiteral("--pdf-processes"))) {
        int& processes = request.settings.pdf_settings.processes;
        bool number = false;
        processes = options.value(QStringLiteral("--pdf-processes")).toInt(&number);
        if (!number || processes < 1 || processes > kMaxPdfProcesses) {
            return usage_error(
                err, QStringLiteral("--pdf-processes 只能是 1 到 %1 之间的整数\n").arg(kMaxPdfProcesses) + usage);
        }
    }
    if (options.contains(QStringLiteral("--header-row"))) {
        const std::optional<int> headerRow = header_row_from_text(options.value(QStringLiteral("--header-row")));
        if (!headerRow)
            return usage_error(err, header_row_error() + QLatin1Char('\n') + usage);
        request.header_row = *headerRow;
    }
    if (const std::optional<QString> unavailable = unavailable_format(*format)) {
        err << *unavailable << '\n';
        return kExitUsage;
    }
    request.data = options.value(QStringLiteral("--data"));
    request.template_path = options.value(QStringLiteral("--template"));
    request.sheet = option(options, QStringLiteral("--sheet"));
    request.displayed = options.contains(QStringLiteral("--displayed"));
    request.naming_column = option(options, QStringLiteral("--naming-column"));
    request.go_ahead = options.contains(QStringLiteral("--yes"));
    request.settings.output_dir = options.value(QStringLiteral("--output"));
    request.settings.naming_rule = *namingRule;
    request.settings.fill_places =
        options.contains(QStringLiteral("--all-parts")) ? FillPlaces::Every : FillPlaces::Default;
    request.settings.output_format = *format;
    request.settings.merge = options.contains(QStringLiteral("--merge"));
    return request;
}

// Settles the naming column against the loaded sheet; false, said on `err`,
// when the one asked for is not a header.
bool choose_naming_column(const ExcelHandler& excel, GenerateRequest& request, QTextStream& err)
{
    const QStringList columns = excel.get_headers();
    // value(0) gives an empty name for a sheet without headers instead of failing. The test below
    // is meant for a column the user named; the default one passes.
    request.settings.naming_column = request.naming_column.value_or(columns.value(0));
    if (!request.naming_column || columns.contains(*request.naming_column))
        return true;
    usage_error(err,
        QStringLiteral("命名列不存在: %1（可用的列: %2）").arg(*request.naming_column, columns.join(QStringLiteral("、"))));
    return false;
}

// Puts a question on standard error: answered by --yes, by the user at a
// terminal, or, with neither, taken as no.
Asker terminal_asker(CliIo& io, bool go_ahead)
{
    // `io` is captured by reference and must outlive the returned function. The question is
    // printed in all three cases, so the output shows what was agreed to under --yes.
    return [&io, go_ahead](const PreflightQuestion& question) {
        io.err << question.text;
        if (go_ahead) {
            io.err << QStringLiteral(" 是（--yes）") << '\n';
            return PreflightAnswer::GoAhead;
        }
        if (!io.in) {
            io.err << '\n' << QStringLiteral("未确认继续：加上 --yes 可直接生成") << '\n';
            return PreflightAnswer::Decline;
        }
        io.err << QStringLiteral(" [y/N] ");
        io.err.flush();
        // "y" or "yes" in either case, with spaces around it dropped, goes ahead. An empty line or
        // the end of the input counts as no.
        const QString answer = io.in->readLine().trimmed().toLower();
        return answer == QLatin1String("y") || answer == QLatin1String("yes") ? PreflightAnswer::GoAhead
                                                                              : PreflightAnswer::Decline;
    };
}

// Shows a running batch: its log lines on `out` with the time, its progress
// bar on `err` when that is a terminal.
void echo_batch(GenerateWorker& worker, CliIo& io, QObject& context)
{
    // Thousands of lines a second: they are written on the batch's own thread
    // (nothing else writes to the streams until it has finished), the clock
    // is read as text once a second, and stdout is flushed with a line that
    // comes kLogFlushMs or more after the last flush, and at the end (with a
    // progress bar, which the lines would otherwise break, with every line).
    QElapsedTimer sinceFlush;
    sinceFlush.start();
    // The second, the text made from it and the timer are the lambda's own copies and change from
    // call to call, hence `mutable`. Starting at -1 makes the first line build its time stamp.
    QObject::connect(&worker, &GenerateWorker::log_signal, &context,
        [&io, stampSecond = qint64(-1), stamp = QString(), sinceFlush](const QString& message) mutable {
            // Blanks the bar so that the line does not end in its remains. The brackets, the 30
            // places and the space take 33 columns, which leaves 12 for the counts.
            if (io.progress)
                io.err << '\r' << QString(45, QLatin1Char(' ')) << '\r';
            const qint64 second = QDateTime::currentMSecsSinceEpoch() / 1000;
            if (second != stampSecond) {
                stampSecond = second;
                stamp = QLatin1Char('[') + QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))
                    + QStringLiteral("] ");
            }
            io.out << stamp << message << '\n';
            if (io.progress || sinceFlush.elapsed() >= kLogFlushMs) {
                io.out.flush();
                sinceFlush.restart();
            }
        },
        Qt::DirectConnection);
    if (io.progress) {
        // Flushed at each step because the bar has no line end and would otherwise sit in the
        // stream's buffer.
        QObject::connect(&worker, &GenerateWorker::progress_signal, &context, [&io](int current, int total) {
            io.err << progress_bar(current, total);
            io.err.flush();
        }, Qt::DirectConnection);
    }
}

// Runs the planned batch to its end, or until Ctrl-C stops it; its exit code.
int run_batch(const BatchPlan& plan, CliIo& io)
{
    const std::unique_ptr<GenerateWorker> running = make_worker(plan);
    GenerateWorker& worker = *running;
    QEventLoop loop;
    echo_batch(worker, io, loop);
    bool success = false;
    QString finalMessage;
    // No connection type is given, and the signal comes from the worker's thread, so the call is
    // queued to this one, unlike the direct ones in echo_batch. The two variables are therefore
    // written on the thread that later reads them.
    QObject::connect(&worker, &GenerateWorker::finished_signal, &loop, [&](bool ok, const QString& message) {
        success = ok;
        finalMessage = message;
        loop.quit();
    });
    int stopSignal = 0;
    QTimer stopWatch;
    // A signal handler may do little more than set a flag, so the worker is stopped from this
    // timer instead. The first signal counts; later ones are taken off the flag and dropped while
    // the batch winds down.
    QObject::connect(&stopWatch, &QTimer::timeout, &loop, [&]() {
        const int signal = g_stopSignal.exchange(0);
        if (signal != 0 && stopSignal == 0) {
            stopSignal = signal;
            worker.stop();
        }
    });
    // Adding the signal number to 128 is the shell convention: Ctrl-C, signal 2, gives 130.
    if (const int early = g_stopSignal.exchange(0))
        return 128 + early; // interrupted while loading: nothing written
    stopWatch.start(kStopPollMs);
    // The connections are made before this point, so even a very short batch cannot finish
    // unnoticed; its queued signal waits until the loop runs.
    worker.start();
    loop.exec();
    // The finished signal may arrive before the thread has ended. After this wait the streams
    // belong to this thread again, and the lines below cannot mix with the batch's log.
    worker.wait();
    if (io.progress)
        io.err << '\n';
    if (!success)
        io.err << finalMessage << '\n';
    io.out.flush();
    io.err.flush();
    // An interruption outranks the result, so a stopped batch returns the signal's code even if
    // its rows succeeded.
    if (stopSignal != 0)
        return 128 + stopSignal;
    // A batch that ran to its end but lost some rows still counts as failed, so a script can
    // notice it.
    return success && worker.failed_rows() == 0 ? kExitOk : kExitFailure;
}

int command_generate(const QStringList& arguments, CliIo& io)
{
    if (asks_for_help(arguments))
        return print_usage(io.out, generate_usage());
    std::variant<GenerateRequest, int> read = read_generate_request(arguments, io.err);
    if (const int* code = std::get_if<int>(&read))
        return *code;
    GenerateRequest& request = std::get<GenerateRequest>(read);

    ExcelHandler excel;
    excel.displayed_text = request.displayed;
    if (!load_workbook(excel, request.data, request.sheet, request.header_row, io.err))
        return kExitFailure;
    WordHandler word;
    if (!load_template(word, request.template_path, io.err))
        return kExitFailure;
    // Whatever happens from here on, the converted copy of a .doc is removed.
    struct Cleanup {
        WordHandler& word;
        ~Cleanup() { word.close(); }
    } cleanup {word};
    if (!links_name_sheets(excel, request.settings, io.err))
        return kExitUsage;
    if (!choose_naming_column(excel, request, io.err))
        return kExitUsage;

    const Preflight checked =
        preflight(excel, word, request.settings, terminal_asker(io, request.go_ahead), QuestionStyle::AllInOne);
    if (const auto* refused = std::get_if<PreflightRefusal>(&checked)) {
        if (refused->kind != PreflightRefusal::Kind::Declined)
            io.err << refused->message << '\n';
        return exit_code(refused->reason);
    }
    return run_batch(std::get<BatchPlan>(checked), io);
}

// Commands match by exact name and receive the arguments after it. An empty command line and an
// unknown command both end as usage errors.
int run_command(const QStringList& arguments, CliIo& io)
{
    QTextStream& out = io.out;
    QTextStream& err = io.err;
    if (arguments.isEmpty())
        return usage_error(err, QStringLiteral("缺少命令。"));
    const QString command = arguments.first();
    if (command == QLatin1String("-h") || command == QLatin1String("--help")) {
        return print_usage(out, main_usage());
    }
    if (command == QLatin1String("--version")) {
        out << QStringLiteral("Rowquill ") << QString::fromUtf8(ROWQUILL_VERSION) << '\n';
        out.flush();
        return kExitOk;
    }
    if (command == QLatin1String("placeholders"))
        return command_placeholders(arguments.mid(1), out, err);
    if (command == QLatin1String("sheet"))
        return command_sheet(arguments.mid(1), out, err);
    if (command == QLatin1String("check"))
        return command_check(arguments.mid(1), out, err);
    if (command == QLatin1String("generate")) {
        // Some ways out of generate, such as a question left unanswered for want of a terminal,
        // write without flushing, so both streams are flushed here whatever the code is.
        const int code = command_generate(arguments.mid(1), io);
        out.flush();
        err.flush();
        return code;
    }
    return usage_error(err, QStringLiteral("未知命令: %1").arg(command));
}

} // namespace

// Appends to `out` without building a string for each cell. Quotes, backslashes and characters
// below 0x20 are escaped, as JSON requires; the rest, Chinese included, is copied in whole runs.
// For a"b it appends a, then the escaped quote, then b.
void append_json_quoted(QString& out, QStringView text)
{
    out += QLatin1Char('"');
    qsizetype plain = 0; // the start of the run of characters written as they are
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x20 && c != u'"' && c != u'\\')
            continue;
        // Copies the run that ends before this character and starts the next one after it. Between
        // two neighbouring escapes the run is empty.
        out += text.mid(plain, i - plain);
        plain = i + 1;
        switch (c) {
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        default:
            out += QStringLiteral("\\u%1").arg(static_cast<int>(c), 4, 16, QLatin1Char('0'));
        }
    }
    // The run after the last escape; for a text that needs none it is the whole text.
    out += text.mid(plain);
    out += QLatin1Char('"');
}

QString json_quote(const QString& text)
{
    QString quoted;
    // Room for the text and its two quotes; escapes make the string grow beyond that.
    quoted.reserve(text.size() + 2);
    append_json_quoted(quoted, text);
    return quoted;
}

// Stores the number and leaves the reaction to run_batch, which looks at it before the worker
// starts and then every kStopPollMs. A second signal between two looks replaces the first.
void request_stop(int signal_number)
{
    g_stopSignal.store(signal_number);
}

// For callers that have just the two streams; the other members of CliIo keep their defaults.
int run_cli(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    CliIo io {out, err};
    return run_cli(arguments, io);
}

// Catches what derives from std::exception and lets anything else through. What the load built up
// before it threw is left to the caller, which is why load_template closes its handler after a
// failure.
bool load_reported(QTextStream& err, const QString& failure_line, const std::function<void()>& load)
{
    try {
        load();
        return true;
    } catch (const std::exception& failure) {
        err << failure_line << '\n' << load_error_message(failure) << '\n';
        err.flush();
        return false;
    }
}

// An exception becomes a message and kExitFailure, while a code the command returns passes through
// unchanged.
int command_reported(QTextStream& err, const std::function<int()>& command)
{
    try {
        return command();
    } catch (const std::exception& failure) {
        err << unexpected_error_message(failure) << '\n';
        err.flush();
        return kExitFailure;
    }
}

// The outermost guard: load failures are already reported by load_reported, so what arrives here
// was thrown elsewhere, for example by the preflight.
int run_cli(const QStringList& arguments, CliIo& io)
{
    return command_reported(io.err, [&] { return run_command(arguments, io); });
}
