#include "batch/BatchPlan.h"

#include "batch/GenerateWorker.h"
#include "docx/WordHandler.h"
#include "sheet/ExcelHandler.h"

#include <QDir>
#include <QFileInfo>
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

std::optional<QString> missing_input(const ExcelHandler& excel, const WordHandler& word)
{
    if (excel.get_data().empty())
        return QStringLiteral("请先加载Excel数据文件");
    if (word.template_path.isEmpty())
        return QStringLiteral("请先加载Word模板文件");
    return std::nullopt;
}

BatchPlan plan_batch(const ExcelHandler& excel, const WordHandler& word, const QString& chosen_output_dir,
    NamingRule naming_rule, const QString& naming_column)
{
    BatchPlan plan;
    plan.template_docx = word._docx_template_path.isEmpty() ? word.template_path : word._docx_template_path;
    plan.display_name = QFileInfo(word.template_path).completeBaseName();
    plan.headers = excel.headers;
    plan.data = excel.get_data();
    plan.output_dir_is_default = chosen_output_dir.isEmpty();
    plan.output_dir = plan.output_dir_is_default
        ? QFileInfo(word.template_path).absoluteDir().filePath(QStringLiteral("output"))
        : chosen_output_dir;
    plan.unmatched = match_placeholders(word.placeholders, excel.get_headers()).unmatched;
    plan.naming_rule = naming_rule;
    plan.naming_column = naming_column;
    return plan;
}

QString unmatched_question(const QStringList& unmatched)
{
    return QStringLiteral("以下占位符在Excel中未找到对应列:\n%1\n\n是否继续生成？")
        .arg(unmatched.join(QStringLiteral(", ")));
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

std::unique_ptr<GenerateWorker> make_worker(const BatchPlan& plan)
{
    return std::make_unique<GenerateWorker>(plan.template_docx, plan.headers, plan.data, plan.output_dir,
        plan.naming_rule, plan.naming_column, plan.display_name);
}
