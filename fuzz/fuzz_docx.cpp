// libFuzzer target: a .docx from bytes is opened, checked (every place, near
// misses against a few headers), its placeholders detected, filled from a
// fixed mapping with awkward values (in the default places or, for odd first
// bytes, in every place) and saved; whatever opened must save to a document
// that opens again and shows no placeholder we filled where we filled. The
// template compiled for the same keys must give, for each of two mappings,
// either nothing (left to the document model) or the very parts the
// document model writes. A document opened from parts inflated once must
// fill and save as one opened afresh, and two copies merged (marked for a
// batch of PDFs when the template qualifies, or the second byte's bit says
// so) must either be refused or open again. Pictures whose alternative text names 照片 or
// 二维码:网址 are filled too, the same way by both. Copies merged from the
// compiled copy must be byte for byte those merged through the document
// model, rows it refuses among them. Table rows holding placeholders of the
// detail sheets 明细 and 付款 repeat (two rows and none) and the document
// must save to one that opens again.
#include "EngineError.h"
#include "FuzzPackage.h"
#include "docx/CompiledTemplate.h"
#include "docx/DetailRows.h"
#include "docx/DocxDocument.h"
#include "docx/MergedDocument.h"
#include "docx/PictureFill.h"
#include "docx/PictureImage.h"
#include "docx/Placeholders.h"
#include "docx/TemplateCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace {

// An entry's bytes, or its error's message when it cannot be read (an
// entry filling never reads may be broken in both archives alike).
QByteArray entry_or_error(const ZipReader& zip, int index)
{
    try {
        return zip.read(index);
    } catch (const EngineError& error) {
        return "error: " + error.message().toUtf8();
    }
}

// Whether two archives hold the same entries, in the same order, with the same bytes.
bool same_entries(const QByteArray& a, const QByteArray& b)
{
    const ZipReader left(a);
    const ZipReader right(b);
    if (left.count() != right.count())
        return false;
    for (int i = 0; i < left.count(); ++i) {
        if (left.name(i) != right.name(i) || entry_or_error(left, i) != entry_or_error(right, i))
            return false;
    }
    return true;
}

// The image file a row names: a small PNG for "a.png", nothing else is there.
std::shared_ptr<const PictureImage> image_file(const QString& cell)
{
    static const std::shared_ptr<const PictureImage> png = std::make_shared<PictureImage>(
        read_picture(encode_png(QByteArray(2 * 3 * 4, '\x7F'), 2, 3), QStringLiteral("a.png")));
    if (cell != QLatin1String("a.png"))
        throw EngineError(ErrorKind::NotFound, QStringLiteral("找不到图片 %1").arg(cell));
    return png;
}

void fill(docx::Document& document, const FieldMapping& mapping, FillPlaces places)
{
    fill_placeholders(document, mapping, places);
    fill_pictures(document, mapping, image_file);
}

// Whether two archives hold the same entries with the same bytes, in any
// order; the compiled template names every image type's content type ahead
// of time, so those may differ once a picture is filled.
bool same_entries_any_order(const QByteArray& a, const QByteArray& b)
{
    const ZipReader left(a);
    const ZipReader right(b);
    if (left.count() != right.count())
        return false;
    for (int i = 0; i < left.count(); ++i) {
        const int j = right.locate(left.name(i));
        if (j < 0)
            return false;
        // Part names are compared without regard to case: "[ConTent_Types].xml" is the content types too.
        const bool contentTypes =
            QString::fromStdString(left.name(i)).compare(QLatin1String("[Content_Types].xml"), Qt::CaseInsensitive) == 0;
        if (!contentTypes && entry_or_error(left, i) != entry_or_error(right, j))
            return false;
    }
    return true;
}

// The compiled template against the document model, for one mapping.
void compare_compiled(const QByteArray& package, const FieldMapping& mapping, FillPlaces places)
{
    QStringList keys;
    for (const FieldMapping::Entry& entry : mapping.entries())
        keys.append(entry.first);
    const std::unique_ptr<docx::CompiledTemplate> compiled = docx::CompiledTemplate::compile(package, keys, places);
    if (!compiled)
        return;
    QByteArray expected;
    bool pictures = false;
    try {
        const std::unique_ptr<docx::Document> document = docx::Document::open_bytes(package);
        fill(*document, mapping, places);
        pictures = !document->added_images().empty();
        expected = document->save_to_bytes();
    } catch (const EngineError&) {
        std::abort(); // it compiled, so the document model can fill it too
    }
    std::optional<QByteArray> filled;
    try {
        filled = compiled->fill(mapping, image_file);
    } catch (const EngineError&) {
        std::abort(); // the model filled the same row
    }
    if (filled && !(pictures ? same_entries_any_order(*filled, expected) : same_entries(*filled, expected)))
        std::abort();
}

// A filled document's saved bytes, or its error's message.
QByteArray saved_or_error(const QByteArray& package, std::shared_ptr<const InflatedEntries> inflated,
    const FieldMapping& mapping, FillPlaces places)
{
    try {
        const std::unique_ptr<docx::Document> document = docx::Document::open_bytes(package, std::move(inflated));
        fill(*document, mapping, places);
        return document->save_to_bytes();
    } catch (const EngineError& error) {
        return "error: " + error.message().toUtf8();
    }
}

void check_shared_parts_and_merge(const QByteArray& package, const FieldMapping& mapping, FillPlaces places, bool marked)
{
    std::shared_ptr<const InflatedEntries> inflated;
    try {
        inflated = ZipReader(package).inflate_markup(64 << 20);
    } catch (const EngineError&) {
        return; // a batch then opens every row afresh
    }
    const QByteArray afresh = saved_or_error(package, nullptr, mapping, places);
    const QByteArray shared = saved_or_error(package, inflated, mapping, places);
    if (afresh.startsWith("error: ") ? afresh != shared : !same_entries(afresh, shared))
        std::abort();

    QByteArray merged;
    try {
        // A marked merge reads the template's parts inflated once, as a batch does.
        docx::MergedDocument merge(package, 2, marked ? inflated : nullptr);
        if (marked)
            merge.mark_copies();
        for (const std::shared_ptr<const InflatedEntries>& parts : {std::shared_ptr<const InflatedEntries>(), inflated}) {
            const std::unique_ptr<docx::Document> document = docx::Document::open_bytes(package, parts);
            fill(*document, mapping, places);
            merge.append(*document);
        }
        merged = merge.finish();
    } catch (const EngineError&) {
        return;
    }
    try {
        docx::Document::open_bytes(merged);
    } catch (const EngineError&) {
        std::abort(); // a merge we wrote must open again
    }
}

// Rows merged through the document model, or (`compiled`) from the compiled
// copy where it takes them, as a batch without pictures merges; "error: "
// and the message when the merge raises.
QByteArray merged_rows(const QByteArray& package, const std::vector<FieldMapping>& rows, FillPlaces places, bool compiled)
{
    try {
        docx::MergedDocument merge(package, static_cast<int>(rows.size()));
        QStringList keys;
        for (const FieldMapping::Entry& entry : rows.front().entries())
            keys.append(entry.first);
        const bool compiling = compiled && merge.compile_copies(keys, places);
        for (const FieldMapping& row : rows) {
            std::optional<docx::PreparedCopy> prepared = compiling ? merge.prepare(row) : std::nullopt;
            if (prepared && merge.copies() > 0) {
                merge.append(*prepared);
                continue;
            }
            const std::unique_ptr<docx::Document> document = docx::Document::open_bytes(package);
            fill_placeholders(*document, row, places);
            merge.append(*document);
        }
        return merge.finish();
    } catch (const EngineError& error) {
        return "error: " + error.message().toUtf8();
    }
}

void compare_compiled_merge(const QByteArray& package, const std::vector<FieldMapping>& rows, FillPlaces places)
{
    const QByteArray model = merged_rows(package, rows, places, false);
    if (model.startsWith("error: "))
        return; // what the model refuses, the compiled copy need not take
    if (merged_rows(package, rows, places, true) != model)
        std::abort();
}

void check_detail_rows(const QByteArray& package, const FieldMapping& mapping, FillPlaces places)
{
    static const std::map<QString, docx::DetailRows> details = [] {
        std::map<QString, docx::DetailRows> sheets;
        // The example quotation's sheet, so its template seeds the corpus.
        docx::DetailRows& lines = sheets[QStringLiteral("报价明细")];
        lines.names = {QStringLiteral("报价明细.品名"), QStringLiteral("报价明细.数量"), QStringLiteral("报价明细.单价:#,##0.00")};
        // Values the compiled template takes: spaces to keep, escapes, nothing.
        for (const QString& item : {QStringLiteral(" 钢笔 & <x> "), QString()}) {
            FieldMapping row;
            row.insert(QStringLiteral("报价明细.品名"), item);
            row.insert(QStringLiteral("报价明细.数量"), item.isEmpty() ? QStringLiteral("墨水 ") : QStringLiteral("2"));
            row.insert(QStringLiteral("报价明细.单价:#,##0.00"), item.isEmpty() ? QString() : QStringLiteral("1.50"));
            lines.rows.push_back(row);
        }
        sheets[QStringLiteral("付款")].names = {QStringLiteral("付款.日期")};
        return sheets;
    }();
    QByteArray saved;
    bool pictures = false;
    try {
        const std::unique_ptr<docx::Document> document = docx::Document::open_bytes(package);
        docx::fill_detail_rows(*document, details, places);
        fill(*document, mapping, places);
        pictures = !document->added_images().empty();
        saved = document->save_to_bytes();
    } catch (const EngineError&) {
        return;
    }
    try {
        docx::Document::open_bytes(saved);
    } catch (const EngineError&) {
        std::abort(); // what we wrote must open again
    }
    // The compiled template repeats them as the document model does.
    QStringList keys;
    for (const FieldMapping::Entry& entry : mapping.entries())
        keys.append(entry.first);
    std::map<QString, QStringList> names;
    for (const auto& [sheet, rows] : details)
        names[sheet] = QStringList(rows.names.begin(), rows.names.end());
    const std::unique_ptr<docx::CompiledTemplate> compiled =
        docx::CompiledTemplate::compile(package, keys, places, nullptr, names);
    if (!compiled)
        return;
    std::optional<QByteArray> filled;
    try {
        filled = compiled->fill(mapping, image_file, &details);
    } catch (const EngineError&) {
        std::abort(); // the model filled the same row
    }
    if (filled && !(pictures ? same_entries_any_order(*filled, saved) : same_entries(*filled, saved)))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FieldMapping mapping = [] {
        FieldMapping m;
        m.insert(QStringLiteral("姓名"), QStringLiteral("张三\n第二行\t]]>&<x>"));
        m.insert(QStringLiteral("a"), QStringLiteral("[b]"));
        m.insert(QStringLiteral("b"), QString(QChar(0xD800)) + QStringLiteral("\x01\x1f") + QChar(0xFFFF));
        m.insert(QString(), QStringLiteral("空"));
        m.insert(QStringLiteral("照片"), QStringLiteral("a.png"));
        m.insert(QStringLiteral("网址"), QStringLiteral("https://example.com/验证?id=1"));
        return m;
    }();
    static const QStringList headers = {QStringLiteral("姓名"), QStringLiteral("ID"), QStringLiteral(" ")};
    const FillPlaces places = size > 0 && (data[0] & 1) ? FillPlaces::Every : FillPlaces::Default;
    std::unique_ptr<docx::Document> document;
    try {
        document = docx::Document::open_bytes(fuzz_package(data, size, false));
        near_misses(check_template(*document), headers);
        find_placeholders(*document);
        fill(*document, mapping, places);
    } catch (const EngineError&) {
        return 0;
    }
    static const FieldMapping plain = [] {
        FieldMapping m;
        m.insert(QStringLiteral("姓名"), QStringLiteral(" 张三 & <x> "));
        m.insert(QStringLiteral("a"), QString());
        m.insert(QStringLiteral("b"), QStringLiteral("李四 "));
        m.insert(QString(), QStringLiteral("空"));
        m.insert(QStringLiteral("照片"), QString());
        m.insert(QStringLiteral("网址"), QStringLiteral("二维码"));
        return m;
    }();
    const QByteArray package = fuzz_package(data, size, false);
    compare_compiled(package, mapping, places);
    compare_compiled(package, plain, places);
    // Copies marked for a batch of PDFs, with the question asked first.
    const bool marked = docx::copies_lay_out_alone(package) || (size > 0 && (data[0] & 2));
    check_shared_parts_and_merge(package, mapping, places, marked);
    static const FieldMapping other = [] {
        FieldMapping m;
        for (const FieldMapping::Entry& entry : plain.entries())
            m.insert(entry.first, entry.second.isEmpty() ? QStringLiteral(" 二 ") : QString());
        return m;
    }();
    compare_compiled_merge(package, {plain, other, mapping, other}, places);
    check_detail_rows(package, plain, places);

    QByteArray saved;
    try {
        saved = document->save_to_bytes();
    } catch (const EngineError&) {
        return 0; // e.g. a part libzip refuses to copy
    }
    try {
        const std::unique_ptr<docx::Document> reopened = docx::Document::open_bytes(saved);
        if (find_placeholders(*reopened).contains(QStringLiteral("姓名")))
            std::abort(); // a filled placeholder survived the save
        if (places == FillPlaces::Every) {
            for (const PlaceholderSite& site : check_template(*reopened).sites) {
                if (site.text == QStringLiteral("姓名") && site.where != docx::Place::Comment)
                    std::abort(); // every place but comments was filled
            }
        }
    } catch (const EngineError&) {
        std::abort(); // what we wrote must open again
    }
    return 0;
}
