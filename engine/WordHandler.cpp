/*
 * Finds the "[name]" placeholders of a Word template and writes copies of it with the placeholders
 * filled in. load_template() settles on a .docx to work from, converting a .doc into a temporary
 * copy first, and lists its placeholders; generate() then opens that .docx afresh, fills it and
 * saves it elsewhere. Detection and filling walk the document through the same
 * for_each_paragraph(), so what is listed is also what gets filled. For a .doc template the
 * temporary copy has to outlive the generate() calls, as close() and the next load_template()
 * delete it.
 */
#include "WordHandler.h"

#include "Capabilities.h"
#include "DocConverter.h"
#include "EngineError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// collect_placeholder_names() applies the same rule by hand: at least one character, no line feed,
// and the nearest "]" closes.
const QString WordHandler::PLACEHOLDER_PATTERN = QStringLiteral("\\[(.+?)\\]");

namespace {

// A field mapping in the document's own encoding, each key already written as
// its placeholder.
using PreparedMapping = std::vector<std::pair<std::string, std::string>>;

// Converts the mapping once, so that a whole document can be filled without converting it again
// for each paragraph. The order of the entries is kept and matters: fill_paragraph() applies them
// one after another, so a value "[B]" put in for A is itself filled if B comes later.
PreparedMapping prepare(const FieldMapping& mapping)
{
    PreparedMapping prepared;
    prepared.reserve(mapping.size());
    for (const auto& [key, value] : mapping.entries())
        prepared.emplace_back("[" + key.toStdString() + "]", value.toStdString());
    return prepared;
}

// Adds the name of every placeholder in text, scanning left to right without
// overlap. Works on UTF-8 bytes: the brackets and the line feed are ASCII and
// never occur inside a multi-byte sequence.
void collect_placeholder_names(std::string_view text, std::set<std::string>& names)
{
    std::size_t open = text.find('[');
    while (open != std::string_view::npos) {
        // The name's first character may itself be "]"; only then can "]" close.
        const std::size_t first = open + 1;
        // "[]]" gives the name "]", while "[]" alone gives none, since the search for the closing
        // bracket starts one character after the name's first.
        if (first < text.size() && text[first] != '\n') {
            const std::size_t close = text.find_first_of("]\n", first + 1);
            if (close != std::string_view::npos && text[close] == ']') {
                names.emplace(text.substr(first, close - first));
                open = text.find('[', close + 1);
                continue;
            }
        }
        // No name starts at this bracket, so the scan resumes just behind it, not behind the line
        // feed: "[a" followed by a line feed and "[b]" still gives "b".
        open = text.find('[', open + 1);
    }
}

// Word may split one placeholder over several runs, so the search goes over the joined text and
// the edits go back to the runs. The value lands in the run that holds the "[", and later runs
// only lose their share of the placeholder. With runs "Dear [na", "me", "]!" and name = "Bob", the
// hit is at 5: the first run gives up 3 bytes and becomes "Dear Bob", the second becomes empty,
// and the third keeps "!".
void fill_paragraph(docx::Paragraph& paragraph, const PreparedMapping& mapping)
{
    std::vector<docx::Run> runs = paragraph.runs();
    if (runs.empty())
        return;
    std::vector<std::string> texts;
    texts.reserve(runs.size());
    std::string whole;
    for (const docx::Run& run : runs) {
        texts.push_back(run.text());
        whole += texts.back();
    }
    const bool relevant = std::any_of(mapping.begin(), mapping.end(),
        [&](const auto& entry) { return whole.find(entry.first) != std::string::npos; });
    if (!relevant)
        return;

    std::vector<bool> changed(runs.size(), false);
    std::vector<std::size_t> starts(runs.size());
    std::vector<std::size_t> lengths(runs.size());
    std::vector<std::size_t> hits;
    // The joined text is rebuilt only when a further entry needs it after an edit; entries that
    // hit nothing leave it valid.
    bool wholeIsCurrent = true;
    for (const auto& [placeholder, value] : mapping) {
        if (!wholeIsCurrent) {
            whole.clear();
            for (const std::string& text : texts)
                whole += text;
            wholeIsCurrent = true;
        }
        hits.clear();
        // The search goes on behind each hit, so hits never overlap and a value is not searched
        // again for its own placeholder.
        for (std::size_t at = whole.find(placeholder); at != std::string::npos;
             at = whole.find(placeholder, at + placeholder.size())) {
            hits.push_back(at);
        }
        if (hits.empty())
            continue;

        // Offsets and lengths as they stand before this entry's edits. They stay right for the
        // hits further left, whose own bytes no edit has touched yet.
        std::size_t offset = 0;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            starts[i] = offset;
            lengths[i] = texts[i].size();
            offset += lengths[i];
        }
        // Right to left, so the offsets of the hits still to do stay valid:
        // every edit happens at or after the hit being filled.
        for (auto hit = hits.rbegin(); hit != hits.rend(); ++hit) {
            const std::size_t start = *hit;
            // The last run starting at or before the "[" is the non-empty run holding it.
            const std::size_t first =
                static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), start) - starts.begin()) - 1;
            const std::size_t within = start - starts[first];
            std::size_t remaining = placeholder.size();
            const std::size_t taken = std::min(remaining, lengths[first] - within);
            texts[first].replace(within, taken, value);
            changed[first] = true;
            remaining -= taken;
            for (std::size_t k = first + 1; remaining > 0 && k < texts.size(); ++k) {
                const std::size_t removed = std::min(remaining, lengths[k]);
                if (removed == 0)
                    continue;
                texts[k].erase(0, removed);
                changed[k] = true;
                remaining -= removed;
            }
        }
        wholeIsCurrent = false;
    }
    // Runs that no placeholder touched are not written back.
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (changed[i])
            runs[i].set_text(texts[i]);
    }
}

using ParagraphVisitor = std::function<void(docx::Paragraph&)>;

// Rows top to bottom, cells left to right, each cell's own paragraphs.
void for_each_table_paragraph(const docx::Table& table, const ParagraphVisitor& visit)
{
    for (const docx::Row& row : table.rows()) {
        for (const docx::Cell& cell : row.cells()) {
            for (docx::Paragraph& paragraph : cell.paragraphs())
                visit(paragraph);
        }
    }
}

// Visits every paragraph that detection and replacement look at, in their
// order. A header or footer part shared by several sections is visited once.
void for_each_paragraph(docx::Document& document, const ParagraphVisitor& visit)
{
    // A story's paragraphs come before its tables, whatever their order on the page. That does no
    // harm, as names are collected in a set and each paragraph is filled on its own.
    auto visitStory = [&](const docx::Story& story) {
        for (docx::Paragraph& paragraph : story.paragraphs())
            visit(paragraph);
        for (const docx::Table& table : story.tables())
            for_each_table_paragraph(table, visit);
    };
    visitStory(document.body());
    // Filling a shared part twice would change the result: with name = "x[name]" the second pass
    // would turn "x[name]" into "xx[name]".
    std::set<std::string> visitedParts;
    for (const docx::Section& section : document.sections()) {
        for (const std::optional<docx::Story>& story : {section.header(), section.footer()}) {
            if (story && visitedParts.insert(story->part_name()).second)
                visitStory(*story);
        }
    }
}

// The folder converted templates go to: "rowquill_tool" under TEMP (or the
// system's temporary folder). It is created for this user alone; an existing
// one that is a symbolic link or belongs to someone else is refused rather
// than written through.
QString conversion_folder()
{
    const QString base = qEnvironmentVariableIsEmpty("TEMP") ? QDir::tempPath() : qEnvironmentVariable("TEMP");
    const QString folder = QDir(base).absoluteFilePath(QStringLiteral("rowquill_tool"));
    const QFileInfo info(folder);
    // Tested before exists(), which follows a link and reports a dangling one as missing.
    if (info.isSymLink())
        throw EngineError(
            QStringLiteral("临时文件夹不安全（是一个符号链接），已拒绝使用: %1").arg(QDir::toNativeSeparators(folder)));
    if (info.exists() && !info.isDir())
        throw EngineError(
            QStringLiteral("无法创建临时文件夹（同名文件已存在）: %1").arg(QDir::toNativeSeparators(folder)));
#ifndef Q_OS_WIN
    if (!info.exists()) {
        // mkdir() makes only the last folder of a path, so the base has to exist first.
        QDir().mkpath(base);
        // The mode is set in the creating call itself, so the folder is at no moment open to
        // others. EEXIST is let through because another process may have made the folder since the
        // test above; the checks below then judge what is there.
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
            throw EngineError(QStringLiteral("无法创建临时文件夹: %1").arg(QDir::toNativeSeparators(folder)));
    }
    struct stat status { };
    // lstat() looks at the name itself, so a link that has appeared since the first test fails
    // here as not being a folder.
    if (::lstat(QFile::encodeName(folder).constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        throw EngineError(QStringLiteral("无法使用临时文件夹: %1").arg(QDir::toNativeSeparators(folder)));
    if (status.st_uid != ::getuid())
        throw EngineError(
            QStringLiteral("临时文件夹属于其他用户，已拒绝使用: %1").arg(QDir::toNativeSeparators(folder)));
#else
    if (!QDir().mkpath(folder))
        throw EngineError(QStringLiteral("无法创建临时文件夹: %1").arg(QDir::toNativeSeparators(folder)));
#endif
    return folder;
}

} // namespace

// Leaves _docx_template_path naming the .docx that detection and generate() open, which is the
// given file itself or the converted copy of a .doc.
void WordHandler::load_template(const QString& path)
{
    if (!capabilities().has_docx_engine)
        throw EngineError(
            QStringLiteral("缺少依赖: 请安装完整版 Rowquill（含 .docx 文档引擎，依赖 libzip 与 pugixml）"));
    // Has to come before the conversion: loading the same .doc again converts to the same path,
    // and a later cleanup would delete the new copy.
    _cleanup_temp();
    template_path = path;
    if (QFileInfo(path).suffix().compare(QStringLiteral("doc"), Qt::CaseInsensitive) == 0) {
        _is_doc = true;
        _docx_template_path = _convert_doc_to_docx(path);
        // Set for a converted copy only, so _cleanup_temp() never deletes a .docx the user chose.
        _temp_docx_path = _docx_template_path;
    } else {
        _is_doc = false;
        _docx_template_path = path;
    }
    placeholders = _detect_placeholders();
}

QString WordHandler::_convert_doc_to_docx(const QString& docPath)
{
    const QString application = doc_converter::application_name();
    if (!capabilities().has_word_automation) {
        throw EngineError(
            QStringLiteral("打开.doc文件需要 %1\n同时需要本机安装 %2").arg(doc_converter::install_hint(), application));
    }
    try {
        // completeBaseName() drops only the last suffix: "a.b.doc" becomes "a.b_converted.docx".
        // The folder is determined inside the try block, so its refusals get the same message
        // frame as a failed conversion.
        const QString copy = conversion_folder() + QLatin1Char('/') + QFileInfo(docPath).completeBaseName()
            + QStringLiteral("_converted.docx");
        doc_converter::convert(QFileInfo(docPath).absoluteFilePath(), copy);
        return copy;
    } catch (const EngineError& error) {
        throw EngineError(
            QStringLiteral("转换.doc文件失败: %1\n请确保本机已安装 %2").arg(error.message(), application));
    }
}

// Can be called repeatedly: with no converted copy, or one already gone, it does nothing.
void WordHandler::_cleanup_temp()
{
    if (_temp_docx_path.isEmpty() || !QFileInfo::exists(_temp_docx_path))
        return;
    QFile::remove(_temp_docx_path);
    _temp_docx_path.clear();
}

void WordHandler::close()
{
    _cleanup_temp();
}

QStringList WordHandler::_detect_placeholders() const
{
    if (_docx_template_path.isEmpty())
        return {};
    return detect_placeholders(*docx::Document::open(_docx_template_path));
}

// The set drops repeated names and sorts them by their UTF-8 bytes, so the list does not follow
// the order in the document.
QStringList WordHandler::detect_placeholders(docx::Document& document)
{
    std::set<std::string> names;
    for_each_paragraph(
        document, [&](docx::Paragraph& paragraph) { collect_placeholder_names(paragraph.text(), names); });
    QStringList result;
    result.reserve(static_cast<int>(names.size()));
    for (const std::string& name : names)
        result.append(QString::fromStdString(name));
    return result;
}

void WordHandler::_replace_in_paragraph(docx::Paragraph& paragraph, const FieldMapping& mapping)
{
    fill_paragraph(paragraph, prepare(mapping));
}

void WordHandler::_replace_in_table(docx::Table& table, const FieldMapping& mapping)
{
    const PreparedMapping prepared = prepare(mapping);
    for_each_table_paragraph(table, [&](docx::Paragraph& paragraph) { fill_paragraph(paragraph, prepared); });
}

// Prepares the mapping once for the whole document. The changes stay in the given document; saving
// is up to the caller.
void WordHandler::replace_in_doc(docx::Document& document, const FieldMapping& mapping)
{
    const PreparedMapping prepared = prepare(mapping);
    for_each_paragraph(document, [&](docx::Paragraph& paragraph) { fill_paragraph(paragraph, prepared); });
}

// Opens the template anew each time, because filling uses up the placeholders and the next output
// needs them again.
void WordHandler::generate(const FieldMapping& mapping, const QString& output_path) const
{
    const std::unique_ptr<docx::Document> document = docx::Document::open(_docx_template_path);
    replace_in_doc(*document, mapping);
    document->save(output_path);
}
