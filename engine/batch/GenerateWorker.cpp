#include "batch/GenerateWorker.h"

#include "EngineError.h"
#include "NewFileWriter.h"
#include "FileIo.h"
#include "convert/PdfSplit.h"
#include "docx/CompiledTemplate.h"
#include "docx/DetailRows.h"
#include "docx/DocxDocument.h"
#include "batch/PictureFiles.h"
#include "docx/MergedDocument.h"
#include "docx/PictureFill.h"
#include "docx/Placeholders.h"
#include "package/ZipArchive.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// How long one look for finished conversions waits when none is ready.
constexpr int kCollectWaitMs = 50;
// The most rows converted to PDF as one merged document: enough that
// starting a document costs little beside its pages, few enough that a stop
// is never far away.
constexpr int kPdfBatchRows = 20;
// Threads that build documents, and how many rows each may be ahead of the
// one that writes them: a written file waits cheaply; a filled copy waiting
// to be merged holds its whole document tree.
constexpr int kMaxBuilders = 8;
constexpr int kRowsAheadPerBuilder = 8;
constexpr int kCopiesAheadPerBuilder = 2;
// The most of a template's markup kept inflated for the whole batch.
constexpr std::uint64_t kInflatedTemplateBudget = 64ull << 20;

QString pdf_name(const QString& docx_name)
{
    return with_extension(docx_name, QStringLiteral(".pdf"));
}

bool name_taken(const QString& directory, const QString& name)
{
    const QFileInfo info(QDir(directory).filePath(name));
    return info.exists() || info.isSymLink();
}

// Where a row's .docx went: its path, and the counter it was written with,
// which its .pdf twin tries first.
struct PairedDocx {
    QString path;
    int counter = 0;
};

// Writes a row's .docx under the first counter whose .pdf twin is free as
// well (on disk and among the names promised to earlier rows), so the two
// files of a row share their name.
PairedDocx write_paired_docx(
    const QString& directory, const QString& docx_name, const QByteArray& bytes, const QSet<QString>& promised)
{
    const QString twin = pdf_name(docx_name);
    std::vector<int> counters; // the counters whose twin is free, found as far as asked
    int probe = 0;
    int used = 0;
    const auto counter_for = [&](int attempt) {
        while (static_cast<int>(counters.size()) <= attempt) {
            const QString candidate = numbered_file_name(twin, probe);
            if (!promised.contains(candidate) && !name_taken(directory, candidate))
                counters.push_back(probe);
            ++probe;
        }
        return used = counters[static_cast<size_t>(attempt)];
    };
    const QString path = write_first_free(
        directory, [&](int attempt) { return numbered_file_name(docx_name, counter_for(attempt)); }, bytes);
    return {path, used};
}

// The keys of a mapping, in its order: what a compiled template takes.
QStringList keys_of(const FieldMapping& mapping)
{
    QStringList keys;
    for (const FieldMapping::Entry& entry : mapping.entries())
        keys.append(entry.first);
    return keys;
}

// A row between filling and its PDF being written.
struct PdfRow {
    QString docx_name; // by the naming rule
    PairedDocx docx; // where its .docx was written, when both formats are; no path otherwise
    QString error; // why it failed before conversion
};

// Builds rows 0 .. total-1 on every core, up to `ahead` rows per builder
// ahead of the calling thread, which takes each one strictly in row order. `build(index)`
// runs on a builder and must not throw (a row carries its own error);
// `take(index, row)` runs on the calling thread. `running` is looked at before
// each row is waited for: once it is false, rows built ahead are dropped
// unseen and false is returned. However this is left, the builders are
// stopped and joined first.
template <typename Row, typename Build, typename Take>
bool build_in_order(int total, int ahead, const std::atomic<bool>& running, Build build, Take take)
{
    const int builders = std::clamp(QThread::idealThreadCount(), 1, kMaxBuilders);
    const int window = builders * ahead;
    std::vector<std::optional<Row>> built(static_cast<std::size_t>(window));
    std::mutex mutex;
    std::condition_variable rowReady;
    std::condition_variable roomFree;
    int nextToBuild = 0;
    int nextToTake = 0;
    bool quitting = false;
    const auto builder = [&] {
        for (;;) {
            int index = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                roomFree.wait(lock, [&] { return quitting || nextToBuild >= total || nextToBuild < nextToTake + window; });
                if (quitting || nextToBuild >= total)
                    return;
                index = nextToBuild++;
            }
            Row row = build(index);
            bool awaited = false;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                built[static_cast<std::size_t>(index % window)].emplace(std::move(row));
                awaited = index == nextToTake;
            }
            // Only the row the taker waits for can wake it.
            if (awaited)
                rowReady.notify_one();
        }
    };
    std::vector<std::thread> threads;
    struct StopBuilders {
        std::function<void()> stop;
        ~StopBuilders() { stop(); }
    } stopBuilders {[&] {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            quitting = true;
        }
        roomFree.notify_all();
        for (std::thread& thread : threads) {
            if (thread.joinable())
                thread.join();
        }
    }};
    for (int i = 0; i < builders; ++i)
        threads.emplace_back(builder);

    for (int i = 0; i < total; ++i) {
        if (!running.load(std::memory_order_relaxed))
            return false;
        std::optional<Row> row;
        bool wakeBuilders = false;
        {
            std::unique_lock<std::mutex> lock(mutex);
            std::optional<Row>& slot = built[static_cast<std::size_t>(i % window)];
            rowReady.wait(lock, [&] { return slot.has_value(); });
            row.swap(slot);
            nextToTake = i + 1;
            // Builders that found the window full wake when half of it is
            // free, not for every row: fewer switches between threads.
            wakeBuilders = nextToBuild - nextToTake == window / 2;
        }
        if (wakeBuilders)
            roomFree.notify_all();
        take(i, std::move(*row));
    }
    return true;
}

} // namespace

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
    , m_pictures(std::make_shared<PictureFiles>(QDir::currentPath()))
{
}

GenerateWorker::~GenerateWorker() = default;

void GenerateWorker::set_picture_folder(const QString& folder)
{
    m_pictures = std::make_shared<PictureFiles>(folder);
}

docx::ImageSource GenerateWorker::image_source() const
{
    return [pictures = m_pictures](const QString& cell) { return pictures->image(cell); };
}

void GenerateWorker::stop()
{
    _is_running.store(false, std::memory_order_relaxed);
}

FieldMapping row_mapping(const QStringList& headers, const SheetTable& data, int row)
{
    FieldMapping mapping;
    for (int column = 0; column < headers.size(); ++column)
        mapping.insert(headers[column], data.cell(row, column));
    return mapping;
}

FieldMapping GenerateWorker::build_mapping(int index) const
{
    return row_mapping(headers, data, index);
}

int GenerateWorker::row_number(int index) const
{
    return index >= 0 && static_cast<std::size_t>(index) < m_row_numbers.size()
        ? m_row_numbers[static_cast<std::size_t>(index)]
        : index + 1;
}

QString GenerateWorker::_get_filename(int index, const FieldMapping& mapping) const
{
    return file_name_for_row(FileNaming {naming_rule, naming_column, template_display_name, m_name_pattern},
        row_number(index) - 1, mapping);
}

GenerateWorker::TemplateFile GenerateWorker::read_template() const
{
    TemplateFile file;
    try {
        file.bytes = read_whole_file(template_path);
    } catch (const std::exception& error) {
        file.error = error_message(error);
        return file;
    }
    // Rows that open the template (merged copies, rows the compiled template
    // leaves to the document model) then skip inflating its parts again. A
    // template that cannot be read this way fails in each row, with the reason.
    try {
        file.inflated = ZipReader(file.bytes).inflate_markup(kInflatedTemplateBudget);
    } catch (const std::exception&) {
    }
    try {
        const std::unique_ptr<docx::Document> document = docx::Document::open_bytes(file.bytes, file.inflated);
        for (const docx::PictureSite& site : docx::find_picture_placeholders(*document, headers))
            file.pictures = file.pictures || headers.contains(site.placeholder.column);
    } catch (const std::exception&) {
    }
    return file;
}

std::unique_ptr<docx::Document> GenerateWorker::fill_template(
    const FieldMapping& mapping, const TemplateFile& file, const std::map<QString, docx::DetailRows>* details) const
{
    if (!file.error.isEmpty())
        throw EngineError(ErrorKind::Unreadable, file.error);
    std::unique_ptr<docx::Document> document = docx::Document::open_bytes(file.bytes, file.inflated);
    if (has_details())
        docx::fill_detail_rows(*document, details ? *details : details_for(mapping), m_fill_places);
    fill_placeholders(*document, mapping, m_fill_places);
    if (file.pictures) {
        fill_pictures(*document, mapping, image_source());
    }
    return document;
}

std::unique_ptr<docx::CompiledTemplate> GenerateWorker::compile_template(const TemplateFile& file) const
{
    if (!file.error.isEmpty() || data.row_count() == 0)
        return nullptr;
    std::map<QString, QStringList> details;
    if (m_details) {
        for (const DetailSheet& sheet : *m_details)
            details[sheet.sheet] = sheet.names;
    }
    return docx::CompiledTemplate::compile(file.bytes, keys_of(build_mapping(0)), m_fill_places, nullptr, details);
}

QByteArray GenerateWorker::row_docx(
    int index, const TemplateFile& file, const docx::CompiledTemplate* compiled, QString& name) const
{
    const FieldMapping mapping = build_mapping(index);
    name = _get_filename(index, mapping);
    // The row's detail rows, for either way of filling it.
    const std::map<QString, docx::DetailRows> details = has_details() ? details_for(mapping) : decltype(details)();
    const auto* rows = has_details() ? &details : nullptr;
    if (compiled) {
        if (std::optional<QByteArray> bytes = compiled->fill(mapping, image_source(), rows))
            return std::move(*bytes);
    }
    return fill_template(mapping, file, rows)->save_to_bytes();
}

std::map<QString, docx::DetailRows> GenerateWorker::details_for(const FieldMapping& mapping) const
{
    std::map<QString, docx::DetailRows> details;
    if (m_details) {
        for (const DetailSheet& sheet : *m_details)
            details.emplace(sheet.sheet, sheet.rows_for(mapping.value(sheet.link)));
    }
    return details;
}

void GenerateWorker::set_details(std::vector<DetailSheet> details)
{
    m_details = std::make_shared<const std::vector<DetailSheet>>(std::move(details));
}

void GenerateWorker::run()
{
    try {
        _run_impl();
    } catch (const std::exception& error) {
        const QString message = error_message(error);
        log_line(QStringLiteral("生成过程发生错误: %1").arg(message), true);
        emit finished_signal(false, QStringLiteral("生成失败: %1").arg(message));
    }
}

int GenerateWorker::run_pdf_rows(int total)
{
    const std::unique_ptr<PdfConverter> converter = start_pdf_converter(m_pdf_settings);
    const TemplateFile file = read_template();
    const std::unique_ptr<docx::CompiledTemplate> compiled = compile_template(file);
    const bool both = m_output_format == OutputFormat::Both;
    // Where every row's copy lays out alone, rows go to the converter a batch
    // at a time, merged into one document whose PDF is cut into the rows'
    // PDFs: a document's conversion costs far more to start than per page.
    // A batch that fails or cannot be cut goes again row by row.
    bool batching = converter->tells_copy_pages() && file.error.isEmpty() && docx::copies_lay_out_alone(file.bytes);
    std::map<int, PdfRow> rows; // handed on and not yet finished, by row index
    std::map<int, PdfResult> converted; // converted, waiting for the rows before them
    std::map<int, std::vector<int>> batches; // rows converted together, by the batch's job number
    std::deque<int> again; // rows of a batch that did not work out, to convert alone
    QSet<QString> promised; // PDF names of .docx files already written
    int next_fill = 0;
    int next_finish = 0;
    int next_batch_job = total; // row jobs are numbered by row, batch jobs after them
    int succeeded = 0;
    bool stopping = false;

    // A row filled and, for both formats, its .docx written; its bytes, or
    // nothing when it failed (the row carries why).
    const auto fill_row = [&](int index, std::unique_ptr<docx::Document>* document) -> std::optional<QByteArray> {
        PdfRow& row = rows[index];
        try {
            QByteArray bytes;
            if (document) {
                // A merged copy needs the document model's tree, pictures and all.
                const FieldMapping mapping = build_mapping(index);
                row.docx_name = _get_filename(index, mapping);
                *document = fill_template(mapping, file);
                if (both)
                    bytes = (*document)->save_to_bytes();
            } else {
                bytes = row_docx(index, file, compiled.get(), row.docx_name);
            }
            if (both) {
                row.docx = write_paired_docx(output_dir, row.docx_name, bytes, promised);
                promised.insert(numbered_file_name(pdf_name(row.docx_name), row.docx.counter));
            }
            return bytes;
        } catch (const std::exception& error) {
            row.error = error_message(error);
            return std::nullopt;
        }
    };
    // A row of a batch that did not work out, on its own.
    const auto convert_again = [&](int index) {
        QString name;
        try {
            converter->submit(index, row_docx(index, file, compiled.get(), name));
        } catch (const std::exception& error) {
            converted[index] = {index, {}, error_message(error), {}};
        }
    };
    const auto fill_batch = [&] {
        // Each process takes a batch; a stop waits for no more than those.
        const int processes = std::max(converter->processes(), 1);
        const int size = std::clamp((total - next_fill + processes - 1) / processes, 1, kPdfBatchRows);
        std::optional<docx::MergedDocument> merged;
        QString marks;
        try {
            merged.emplace(file.bytes, size, file.inflated);
            marks = merged->mark_copies();
        } catch (const std::exception&) {
            batching = false; // the rows go alone, each failing with its reason if it must
            return;
        }
        std::vector<int> members;
        for (int index = next_fill; index < next_fill + size; ++index) {
            std::unique_ptr<docx::Document> document;
            if (!fill_row(index, &document))
                continue;
            try {
                merged->append(*document);
                members.push_back(index);
            } catch (const std::exception&) {
                again.push_back(index); // what a merge refuses, the row alone may not need
            }
        }
        next_fill += size;
        if (members.empty())
            return;
        try {
            const int job = next_batch_job++;
            converter->submit(job, merged->finish(), CopyMarks {marks, static_cast<int>(members.size())});
            batches[job] = members;
        } catch (const std::exception&) {
            again.insert(again.end(), members.begin(), members.end());
        }
    };
    // A batch's result: each row's PDF cut out of it, or its rows again alone.
    const auto take_batch = [&](PdfResult& result) {
        const std::vector<int> members = std::move(batches[result.job]);
        batches.erase(result.job);
        if (result.error.isEmpty() && result.copy_pages.size() == members.size()) {
            std::vector<PdfPiece> pieces;
            for (std::size_t k = 0; k < members.size(); ++k) {
                pieces.push_back({result.copy_pages[k],
                    QFileInfo(pdf_name(rows[members[k]].docx_name)).completeBaseName()});
            }
            if (std::optional<std::vector<QByteArray>> pdfs = split_pdf(result.pdf, pieces)) {
                for (std::size_t k = 0; k < members.size(); ++k)
                    converted[members[k]] = {members[k], std::move((*pdfs)[k]), {}, {}};
                return;
            }
        }
        // What the layout or the PDF of this template does not tell, no
        // later batch will: the rest of the rows go alone from the start.
        if (result.error.isEmpty())
            batching = false;
        again.insert(again.end(), members.begin(), members.end());
    };

    // Rows are filled as far as the converter has room, and finished strictly
    // in row order, so names and the log come out as in a .docx batch.
    while (next_finish < total) {
        stopping = stopping || !_is_running.load(std::memory_order_relaxed);
        // Rows handed on before a stop are finished, in a batch or not.
        while (!again.empty() && converter->in_flight() < converter->capacity()) {
            convert_again(again.front());
            again.pop_front();
        }
        while (!stopping && again.empty() && next_fill < total && converter->in_flight() < converter->capacity()
            && (!batching || static_cast<int>(batches.size()) < converter->processes())) {
            if (batching) {
                fill_batch();
            } else {
                if (const std::optional<QByteArray> bytes = fill_row(next_fill, nullptr))
                    converter->submit(next_fill, *bytes);
                ++next_fill;
            }
        }
        while (next_finish < next_fill) {
            PdfRow& row = rows[next_finish];
            const auto result = converted.find(next_finish);
            if (row.error.isEmpty() && result == converted.end())
                break;
            // A .docx written is logged even when its row fails later on.
            if (!row.docx.path.isEmpty())
                log_written(row.docx.path, row.docx_name);
            QString failure = row.error;
            if (failure.isEmpty()) {
                const QString name = pdf_name(row.docx_name);
                const int counter = row.docx.counter;
                promised.remove(numbered_file_name(name, counter));
                failure = result->second.error;
                if (failure.isEmpty()) {
                    try {
                        log_written(
                            write_first_free(
                                output_dir, [&](int attempt) { return numbered_file_name(name, counter + attempt); },
                                result->second.pdf),
                            name);
                    } catch (const std::exception& error) {
                        failure = error_message(error);
                    }
                }
                converted.erase(result);
            }
            count_row(next_finish, total, failure, succeeded);
            rows.erase(next_finish);
            ++next_finish;
        }
        if (stopping && next_finish == next_fill)
            return -1;
        if (next_finish < next_fill) {
            for (PdfResult& result : converter->collect(kCollectWaitMs)) {
                if (batches.count(result.job))
                    take_batch(result);
                else
                    converted[result.job] = std::move(result);
            }
        }
    }
    return succeeded;
}

void GenerateWorker::count_row(int index, int total, const QString& failure, int& succeeded)
{
    if (failure.isEmpty()) {
        ++succeeded;
    } else {
        ++m_failed;
        log_line(QStringLiteral("第 %1 行生成失败: %2").arg(row_number(index)).arg(failure), true);
    }
    emit progress_signal(index + 1, total);
}

void GenerateWorker::log_line(const QString& message, bool failure)
{
    emit log_signal(message);
    emit log_line_signal(message, failure);
}

void GenerateWorker::log_written(const QString& path, const QString& planned_name)
{
    const QString name = QFileInfo(path).fileName();
    ++m_written;
    if (name != planned_name)
        ++m_renamed;
    log_line(QStringLiteral("已生成: %1").arg(name));
}

bool GenerateWorker::write_merged(const QByteArray& docx)
{
    const QString name = template_display_name + QStringLiteral("_合并.docx");
    PairedDocx written;
    if (m_output_format == OutputFormat::Docx) {
        written.path = write_first_free(
            output_dir, [&](int attempt) { return numbered_file_name(name, attempt); }, docx);
    } else if (m_output_format == OutputFormat::Both) {
        written = write_paired_docx(output_dir, name, docx, {});
    }
    if (!written.path.isEmpty())
        log_written(written.path, name);
    if (m_output_format == OutputFormat::Docx)
        return true;
    if (!_is_running.load(std::memory_order_relaxed))
        return false;

    PdfSettings settings = m_pdf_settings;
    settings.processes = 1;
    settings.time_limit_ms = merged_time_limit_ms(settings.time_limit_ms, data.row_count());
    const std::unique_ptr<PdfConverter> converter = start_pdf_converter(settings);
    converter->submit(0, docx);
    std::vector<PdfResult> results;
    while (results.empty()) {
        // The conversion of a long document may take hours: a stop ends it,
        // as the converter ends its processes when it goes.
        if (!_is_running.load(std::memory_order_relaxed))
            return false;
        results = converter->collect(kCollectWaitMs);
    }
    if (!results.front().error.isEmpty())
        throw EngineError(ErrorKind::ConversionFailed, results.front().error);
    const QString pdf = pdf_name(name);
    log_written(write_first_free(
                    output_dir, [&](int attempt) { return numbered_file_name(pdf, written.counter + attempt); },
                    results.front().pdf),
        pdf);
    return true;
}

int GenerateWorker::run_merged_rows(int total)
{
    const TemplateFile file = read_template();
    if (!file.error.isEmpty())
        throw EngineError(ErrorKind::Unreadable, file.error);
    docx::MergedDocument merged(file.bytes, total, file.inflated);
    // Later copies are written straight from the template's XML where they
    // can be; a copy with pictures of its own, the first copy and every row
    // the compiled copy refuses are filled through the document model.
    const bool compiled = !file.pictures && !has_details() && merged.compile_copies(keys_of(build_mapping(0)), m_fill_places);
    // Copies are prepared or opened and filled on every core; this thread
    // appends them in row order, which is what numbers their ids.
    struct FilledCopy {
        std::optional<docx::PreparedCopy> prepared;
        std::unique_ptr<docx::Document> document;
        QString error;
    };
    int succeeded = 0;
    const bool finished = build_in_order<FilledCopy>(
        total, kCopiesAheadPerBuilder, _is_running,
        [&](int index) {
            FilledCopy copy;
            try {
                const FieldMapping mapping = build_mapping(index);
                if (compiled)
                    copy.prepared = merged.prepare(mapping);
                if (!copy.prepared)
                    copy.document = fill_template(mapping, file);
            } catch (const std::exception& error) {
                copy.error = error_message(error);
            }
            return copy;
        },
        [&](int index, FilledCopy copy) {
            if (copy.error.isEmpty()) {
                try {
                    if (copy.prepared && merged.copies() > 0) {
                        merged.append(*copy.prepared);
                    } else {
                        if (!copy.document)
                            copy.document = fill_template(build_mapping(index), file);
                        merged.append(*copy.document);
                    }
                    log_line(QStringLiteral("已合并: 第 %1 行").arg(row_number(index)));
                } catch (const std::exception& error) {
                    copy.error = error_message(error);
                }
            }
            count_row(index, total, copy.error, succeeded);
        });
    // A stopped merge keeps the rows merged so far, as a stopped batch keeps its files.
    const bool written = merged.copies() == 0 || write_merged(merged.finish());
    return finished && written ? succeeded : -1;
}

namespace {

// A row's document as a builder thread left it: written, not yet named.
struct BuiltRow {
    std::unique_ptr<PendingFile> file;
    QString name;
    QString error;
};

} // namespace

int GenerateWorker::run_docx_rows(int total)
{
    // Documents are built and written to disk, still unnamed, on every core a
    // few rows ahead of this thread, which names, logs and counts them
    // strictly in row order, looking at the stop flag before each: rows built
    // ahead of a stop are dropped and leave nothing behind, so a stop behaves
    // as with one thread. The template is read once, here, so
    // no builder can be left waiting on the file when the batch ends; when it
    // cannot be read, every row fails with the reason.
    const TemplateFile file = read_template();
    const std::unique_ptr<docx::CompiledTemplate> compiled = compile_template(file);
    int succeeded = 0;
    const bool finished = build_in_order<BuiltRow>(
        total, kRowsAheadPerBuilder, _is_running,
        [&](int index) {
            BuiltRow row;
            // A row's failure of any kind is that row's alone; the batch goes on.
            try {
                const QByteArray bytes = row_docx(index, file, compiled.get(), row.name);
                row.file = std::make_unique<PendingFile>(output_dir, bytes, row.name);
            } catch (const std::exception& error) {
                row.error = error_message(error);
            }
            return row;
        },
        [&](int index, BuiltRow row) {
            if (row.error.isEmpty()) {
                try {
                    const QString path =
                        row.file->place([&](int attempt) { return numbered_file_name(row.name, attempt); });
                    row.file.reset();
                    log_written(path, row.name);
                } catch (const std::exception& error) {
                    row.error = error_message(error);
                }
            }
            count_row(index, total, row.error, succeeded);
        });
    return finished ? succeeded : -1;
}

void GenerateWorker::_run_impl()
{
    const int total = data.row_count();
    if (total == 0) {
        emit finished_signal(false, QStringLiteral("没有数据可生成"));
        return;
    }
    m_failed = 0;
    m_written = 0;
    m_renamed = 0;
    log_line(QStringLiteral("开始生成，共 %1 个文档...").arg(total));
    for (const QString& note : m_notes)
        log_line(note);

    const int succeeded = m_merge                          ? run_merged_rows(total)
        : m_output_format == OutputFormat::Docx ? run_docx_rows(total)
                                                 : run_pdf_rows(total);
    if (succeeded < 0) {
        log_line(QStringLiteral("生成已停止"));
        emit finished_signal(false, QStringLiteral("用户停止了生成"));
        return;
    }
    // The note on numbered names belongs to what was written, so it follows
    // the successes, before any failures.
    QString summary = QStringLiteral("生成完成! 成功 %1 个").arg(succeeded);
    if (m_renamed > 0)
        summary += QStringLiteral("（其中 %1 个文件因重名加了序号）").arg(m_renamed);
    if (m_failed > 0)
        summary += QStringLiteral("，失败 %1 个").arg(m_failed.load());
    log_line(summary);
    emit finished_signal(true, summary);
}
