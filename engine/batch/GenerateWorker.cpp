#include "batch/GenerateWorker.h"

#include "EngineError.h"
#include "batch/NewFileWriter.h"
#include "docx/DocxDocument.h"
#include "docx/Placeholders.h"

#include <QFileInfo>

GenerateWorker::GenerateWorker(const QString& template_path, const QStringList& headers, const SheetTable& data,
    const QString& output_dir, NamingRule naming_rule, const QString& naming_column,
    const QString& template_display_name, QObject* parent)
    : QThread(parent)
    , template_path(template_path)
    , headers(headers)
    , data(data)
    , output_dir(output_dir)
    , naming_rule(naming_rule)
    , naming_column(naming_column)
    , template_display_name(
          template_display_name.isEmpty() ? QFileInfo(template_path).completeBaseName() : template_display_name)
{
}

GenerateWorker::~GenerateWorker() = default;

void GenerateWorker::stop()
{
    _is_running.store(false, std::memory_order_relaxed);
}

FieldMapping GenerateWorker::build_mapping(int index) const
{
    FieldMapping mapping;
    for (int column = 0; column < headers.size(); ++column)
        mapping.insert(headers[column], data.cell(index, column));
    return mapping;
}

QString GenerateWorker::_get_filename(int index, const FieldMapping& mapping) const
{
    return file_name_for_row(FileNaming {naming_rule, naming_column, template_display_name}, index, mapping);
}

void GenerateWorker::run()
{
    try {
        _run_impl();
    } catch (const std::exception& error) {
        const QString message = error_message(error);
        emit log_signal(QStringLiteral("生成过程发生错误: %1").arg(message));
        emit finished_signal(false, QStringLiteral("生成失败: %1").arg(message));
    }
}

void GenerateWorker::write_row(int index)
{
    const FieldMapping mapping = build_mapping(index);
    const std::unique_ptr<docx::Document> document = docx::Document::open(template_path);
    fill_placeholders(*document, mapping, m_fill_places);
    const QString fileName = _get_filename(index, mapping);
    write_first_free(
        output_dir, [&](int attempt) { return numbered_file_name(fileName, attempt); }, document->save_to_bytes());
    emit log_signal(QStringLiteral("已生成: %1").arg(fileName));
}

void GenerateWorker::_run_impl()
{
    const int total = data.row_count();
    if (total == 0) {
        emit finished_signal(false, QStringLiteral("没有数据可生成"));
        return;
    }
    int succeeded = 0;
    m_failed = 0;
    emit log_signal(QStringLiteral("开始生成，共 %1 个文档...").arg(total));

    for (int i = 0; i < total; ++i) {
        if (!_is_running.load(std::memory_order_relaxed)) {
            emit log_signal(QStringLiteral("生成已停止"));
            emit finished_signal(false, QStringLiteral("用户停止了生成"));
            return;
        }
        // A row's failure of any kind is that row's alone; the batch goes on.
        try {
            write_row(i);
            ++succeeded;
        } catch (const std::exception& error) {
            ++m_failed;
            emit log_signal(QStringLiteral("第 %1 行生成失败: %2").arg(i + 1).arg(error_message(error)));
        }
        emit progress_signal(i + 1, total);
    }

    QString summary = QStringLiteral("生成完成! 成功 %1 个").arg(succeeded);
    if (m_failed > 0)
        summary += QStringLiteral("，失败 %1 个").arg(m_failed.load());
    emit log_signal(summary);
    emit finished_signal(true, summary);
}
