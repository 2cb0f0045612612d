#include "batch/BatchPlan.h"

#include "batch/GenerateWorker.h"
#include "convert/WordHandler.h"
#include "sheet/ExcelHandler.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

PlaceholderMatch match_placeholders(const QStringList& placeholders, const QStringList& headers)
{
    const QSet<QString> headerSet(headers.begin(), headers.end());
    const QSet<QString> placeholderSet(placeholders.begin(), placeholders.end());
    PlaceholderMatch match;
    for (const QString& name : placeholders)
        (headerSet.contains(name) ? match.matched : match.unmatched) << name;
    for (const QString& header : headers) {
        if (!placeholderSet.contains(header) && !match.unused.contains(header))
            match.unused << header;
    }
    return match;
}

std::optional<QString> unavailable_format(OutputFormat format)
{
    if (format != OutputFormat::Docx && !pdf_output_available())
        return pdf_output_missing_text();
    return std::nullopt;
}

std::optional<QString> missing_input(const ExcelHandler& excel, const WordHandler& word)
{
    if (excel.get_data().empty())
        return QStringLiteral("请先加载Excel数据文件");
    if (word.template_path.isEmpty())
        return QStringLiteral("请先加载Word模板文件");
    return std::nullopt;
}

BatchPlan plan_batch(const ExcelHandler& excel, const WordHandler& word, const OutputSettings& settings)
{
    BatchPlan plan;
    plan.template_docx = word._docx_template_path.isEmpty() ? word.template_path : word._docx_template_path;
    plan.display_name = QFileInfo(word.template_path).completeBaseName();
    plan.headers = excel.headers;
    plan.data = excel.get_data();
    plan.output_dir_is_default = settings.output_dir.isEmpty();
    plan.output_dir = plan.output_dir_is_default
        ? QFileInfo(word.template_path).absoluteDir().filePath(QStringLiteral("output"))
        : settings.output_dir;
    plan.unmatched = match_placeholders(word.placeholders, excel.get_headers()).unmatched;
    plan.naming_rule = settings.naming_rule;
    plan.naming_column = settings.naming_column;
    plan.fill_places = settings.fill_places;
    plan.output_format = settings.output_format;
    plan.merge = settings.merge;
    plan.pdf_settings = settings.pdf_settings;
    if (settings.fill_places == FillPlaces::Default) {
        for (const PlaceholderSite& site : word.template_check.skipped()) {
            if (site.where != docx::Place::Comment)
                plan.left_unfilled.push_back(site);
        }
    }
    return plan;
}

QString describe_sites(const std::vector<PlaceholderSite>& sites)
{
    QStringList names;
    QHash<QString, QStringList> places;
    for (const PlaceholderSite& site : sites) {
        if (!places.contains(site.text))
            names << site.text;
        QStringList& where = places[site.text];
        if (!where.contains(place_name(site.where)))
            where << place_name(site.where);
    }
    QStringList described;
    for (const QString& name : names)
        described << QStringLiteral("%1（%2）").arg(placeholder_token(name), places.value(name).join(QStringLiteral("、")));
    return described.join(QStringLiteral(", "));
}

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

QString unfilled_question(const std::vector<PlaceholderSite>& unfilled)
{
    return continue_question({}, unfilled);
}

QString unmatched_question(const QStringList& unmatched)
{
    return continue_question(unmatched, {});
}

OutputFolder create_output_folder(const BatchPlan& plan)
{
    OutputFolder result;
    if (plan.output_dir_is_default && !QDir().mkpath(plan.output_dir)) {
        result.status = OutputFolder::Status::NoDefault;
        result.message = QStringLiteral("请选择输出目录");
    } else if (!QFileInfo(plan.output_dir).isDir() && !QDir().mkpath(plan.output_dir)) {
        result.status = OutputFolder::Status::CannotCreate;
        result.message = QStringLiteral("创建输出目录失败:\n%1")
                             .arg(QStringLiteral("无法创建文件夹 %1").arg(QDir::toNativeSeparators(plan.output_dir)));
    }
    return result;
}

namespace {

const QString kNoticeTitle = QStringLiteral("提示");
const QString kErrorTitle = QStringLiteral("错误");

PreflightRefusal refusal(PreflightRefusal::Reason reason, PreflightRefusal::Kind kind, const QString& title,
    const QString& message)
{
    return PreflightRefusal {reason, kind, title, message};
}

std::vector<PreflightQuestion> placeholder_questions(const BatchPlan& plan, QuestionStyle style)
{
    std::vector<PreflightQuestion> questions;
    if (plan.unmatched.isEmpty() && plan.left_unfilled.empty())
        return questions;
    if (style == QuestionStyle::AllInOne) {
        questions.push_back({QStringLiteral("是否继续生成"), continue_question(plan.unmatched, plan.left_unfilled)});
        return questions;
    }
    if (!plan.unmatched.isEmpty())
        questions.push_back({QStringLiteral("占位符未完全匹配"), unmatched_question(plan.unmatched)});
    if (!plan.left_unfilled.empty())
        questions.push_back({QStringLiteral("部分占位符不会填写"), unfilled_question(plan.left_unfilled)});
    return questions;
}

} // namespace

Preflight preflight(const ExcelHandler& excel, const WordHandler& word, const OutputSettings& settings,
    const Asker& ask, QuestionStyle style)
{
    using Reason = PreflightRefusal::Reason;
    using Kind = PreflightRefusal::Kind;
    if (const std::optional<QString> missing = missing_input(excel, word))
        return refusal(Reason::MissingInput, Kind::Warning, kNoticeTitle, *missing);
    if (const std::optional<QString> unavailable = unavailable_format(settings.output_format))
        return refusal(Reason::FormatUnavailable, Kind::Warning, kNoticeTitle, *unavailable);
    BatchPlan plan = plan_batch(excel, word, settings);
    for (const PreflightQuestion& question : placeholder_questions(plan, style)) {
        if (!ask(question))
            return refusal(Reason::Declined, Kind::Declined, question.title, QString());
    }
    const OutputFolder folder = create_output_folder(plan);
    switch (folder.status) {
    case OutputFolder::Status::Ready:
        break;
    case OutputFolder::Status::NoDefault:
        return refusal(Reason::NoDefaultOutputFolder, Kind::Warning, kNoticeTitle, folder.message);
    case OutputFolder::Status::CannotCreate:
        return refusal(Reason::CannotCreateOutputFolder, Kind::Critical, kErrorTitle, folder.message);
    }
    return plan;
}

std::unique_ptr<GenerateWorker> make_worker(const BatchPlan& plan)
{
    auto worker = std::make_unique<GenerateWorker>(plan.template_docx, plan.headers, plan.data, plan.output_dir,
        plan.naming_rule, plan.naming_column, plan.display_name);
    worker->set_fill_places(plan.fill_places);
    worker->set_output_format(plan.output_format);
    worker->set_merge(plan.merge);
    worker->set_pdf_settings(plan.pdf_settings);
    return worker;
}
