/*
 * Generates one Word document per data row on a thread of its own. run() wraps _run_impl(), which
 * for each row builds the field mapping, fills a fresh copy of the template, chooses a name and
 * writes the file under the first free variant of it. Progress, log lines and the outcome go out
 * as signals. stop() only sets a flag that the loop reads between rows.
 */
#include "GenerateWorker.h"

#include "AtomicFileWriter.h"
#include "CellFormat.h"
#include "DocxDocument.h"
#include "EngineError.h"
#include "WordHandler.h"

#include <QDir>
#include <QFileInfo>

#include <new>

namespace {

// Windows reserves these names in any letter case. COM1 to COM9 and LPT1 to LPT9 match, COM0 and
// COM10 do not.
bool is_device_name(const QString& stem)
{
    const QString upper = stem.toUpper();
    if (upper == QLatin1String("CON") || upper == QLatin1String("PRN") || upper == QLatin1String("AUX")
        || upper == QLatin1String("NUL")) {
        return true;
    }
    // The length test comes first, so upper[3] exists when it is read.
    return upper.size() == 4 && (upper.startsWith(QLatin1String("COM")) || upper.startsWith(QLatin1String("LPT")))
        && upper[3] >= QLatin1Char('1') && upper[3] <= QLatin1Char('9');
}

} // namespace

// Makes a cell value usable as a file name: "a/b:c" becomes "a_b_c" and "con" becomes "con_". A
// blank value gives an empty result, which the caller has to handle.
QString sanitize_file_stem(const QString& value)
{
    QString stem = strip_white_space(value);
    for (QChar& c : stem) {
        if (c.unicode() < 0x20 || QStringLiteral("\\/:*?\"<>|").contains(c))
            c = QLatin1Char('_');
    }
    if (is_device_name(stem))
        stem += QLatin1Char('_');
    return stem;
}

// `headers` must match the data columns by position, empty names included. Without a display name,
// the template's file name up to its last dot is used.
GenerateWorker::GenerateWorker(const QString& template_path, const QStringList& headers, const SheetTable& data,
    const QString& output_dir, const QString& naming_rule, const QString& naming_column,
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
    // Relaxed order is enough because the flag guards no other data. A document in progress is
    // still finished.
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
    // Row numbers in file names count from 1.
    const QString position = QString::number(index + 1);
    const bool byColumn = naming_rule == QLatin1String("column") || naming_rule == QLatin1String("column_sequence");
    // For "张三" in the fifth row, "column" gives 张三.docx and "column_sequence" 张三_5.docx; a blank
    // value gives 文档_5.docx. An unknown column or another rule ends in the template's name plus
    // the number. Equal names are possible here and are told apart when the file is written.
    if (byColumn && mapping.contains(naming_column)) {
        const QString stem = sanitize_file_stem(mapping.value(naming_column));
        if (stem.isEmpty())
            return QStringLiteral("文档_") + position + QStringLiteral(".docx");
        if (naming_rule == QLatin1String("column"))
            return stem + QStringLiteral(".docx");
        return stem + QLatin1Char('_') + position + QStringLiteral(".docx");
    }
    return template_display_name + QLatin1Char('_') + position + QStringLiteral(".docx");
}

void GenerateWorker::run()
{
    // An exception must not leave a thread's run(), as that would end the program. EngineError is
    // caught first because its message is already a QString.
    try {
        _run_impl();
    } catch (const EngineError& error) {
        emit log_signal(QStringLiteral("生成过程发生错误: %1").arg(error.message()));
        emit finished_signal(false, QStringLiteral("生成失败: %1").arg(error.message()));
    } catch (const std::exception& error) {
        const QString message = QString::fromLocal8Bit(error.what());
        emit log_signal(QStringLiteral("生成过程发生错误: %1").arg(message));
        emit finished_signal(false, QStringLiteral("生成失败: %1").arg(message));
    }
}

void GenerateWorker::_run_impl()
{
    const int total = data.row_count();
    if (total == 0) {
        emit finished_signal(false, QStringLiteral("没有数据可生成"));
        return;
    }
    m_succeeded = 0;
    m_failed = 0;
    emit log_signal(QStringLiteral("开始生成，共 %1 个文档...").arg(total));

    for (int i = 0; i < total; ++i) {
        // Read once per row, so a stop takes effect before the next document is begun.
        if (!_is_running.load(std::memory_order_relaxed)) {
            emit log_signal(QStringLiteral("生成已停止"));
            emit finished_signal(false, QStringLiteral("用户停止了生成"));
            return;
        }
        try {
            const FieldMapping mapping = build_mapping(i);
            // Opened anew for each row, because filling it in replaces the placeholders the next
            // row needs.
            const std::unique_ptr<docx::Document> document = docx::Document::open(template_path);
            WordHandler::replace_in_doc(*document, mapping);
            const QString fileName = _get_filename(i, mapping);
            write_first_free(output_dir, fileName, document->save_to_bytes());
            ++m_succeeded;
            emit log_signal(QStringLiteral("已生成: %1").arg(fileName));
        } catch (const EngineError& error) {
            // A row that fails with one of these two errors is counted and logged, and the batch
            // goes on. Any other exception leaves the loop and ends the run in run().
            ++m_failed;
            emit log_signal(QStringLiteral("第 %1 行生成失败: %2").arg(i + 1).arg(error.message()));
        } catch (const std::bad_alloc&) {
            ++m_failed;
            emit log_signal(QStringLiteral("第 %1 行生成失败: %2").arg(i + 1).arg(QStringLiteral("内存不足")));
        }
        // Sent for failed rows too, so the progress reaches the total.
        emit progress_signal(i + 1, total);
    }

    QString summary = QStringLiteral("生成完成! 成功 %1 个").arg(m_succeeded.load());
    if (m_failed > 0)
        summary += QStringLiteral("，失败 %1 个").arg(m_failed.load());
    emit log_signal(summary);
    // True means that the loop reached its end, even if some rows failed; the summary has the
    // counts.
    emit finished_signal(true, summary);
}
