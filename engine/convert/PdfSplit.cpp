// Cutting is done with qpdf: pages are copied into a new document with every
// object they use (fonts, images, colour spaces), and only those.
#include "convert/PdfSplit.h"

// qpdf's own shared pointers are std::shared_ptr throughout.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <exception>
#include <map>
#include <set>
#include <string>

namespace {

// What a document's catalog may hold for its pages to be cut apart: its
// pages, its outline, its language, how it opens (pointed at each piece's
// first page) and how it is shown.
const std::set<std::string> kKeptCatalogKeys = {
    "/Type", "/Pages", "/Outlines", "/Lang", "/OpenAction", "/PageMode", "/PageLayout", "/ViewerPreferences"};
// The catalog's entries every piece has as they are.
const char* const kCopiedCatalogKeys[] = {"/Lang", "/PageMode", "/PageLayout", "/ViewerPreferences"};
// The document information every piece keeps.
const char* const kKeptInformation[] = {"/Title", "/Author", "/Subject", "/Keywords", "/Creator", "/Producer",
    "/CreationDate", "/ModDate"};
// An outline item's entries that go along as they are.
const char* const kCopiedOutlineKeys[] = {"/Title", "/C", "/F"};
// Deeper outlines than this are not followed (a loop in a damaged file).
constexpr int kMaxOutlineDepth = 64;

// A direct dictionary or array of plain values, which can be rebuilt in
// another document from its text.
bool plain_direct(QPDFObjectHandle value)
{
    if (value.isIndirect())
        return false;
    if (value.isDictionary()) {
        for (const std::string& key : value.getKeys()) {
            if (!plain_direct(value.getKey(key)))
                return false;
        }
    } else if (value.isArray()) {
        for (int i = 0; i < value.getArrayNItems(); ++i) {
            if (!plain_direct(value.getArrayItem(i)))
                return false;
        }
    }
    return true;
}

QPDFObjectHandle copied_plain(QPDFObjectHandle value)
{
    return QPDFObjectHandle::parse(value.unparse());
}

// A link on a page to another place in the document: where it sits in the
// page's annotations, and the page it leads to.
struct InnerLink {
    int annotation = 0;
    int target = 0;
};

struct SourcePages {
    std::vector<QPDFPageObjectHelper> pages;
    std::map<QPDFObjGen, int> index; // page object -> its place, from 0
    std::vector<int> piece; // the piece each page goes to
    std::map<int, std::vector<InnerLink>> links; // by page: links to pages of its own piece
};

// The page a link or outline item leads to ([page /XYZ ...] itself or in a
// GoTo action), or -1 when it leads elsewhere (a name, another file, the web)
// or nowhere. `leads_inside` tells whether it leads to a place in the document.
int target_page(const SourcePages& source, QPDFObjectHandle holder, bool& leads_inside)
{
    QPDFObjectHandle destination = holder.getKey("/Dest");
    if (destination.isNull()) {
        QPDFObjectHandle action = holder.getKey("/A");
        if (!action.isDictionary() || action.getKey("/S").isNameAndEquals("/URI")) {
            leads_inside = false;
            return -1;
        }
        destination = action.getKey("/S").isNameAndEquals("/GoTo") ? action.getKey("/D") : QPDFObjectHandle();
    }
    leads_inside = true;
    if (!destination.isArray() || destination.getArrayNItems() < 1)
        return -1;
    const auto found = source.index.find(destination.getArrayItem(0).getObjGen());
    return found == source.index.end() ? -1 : found->second;
}

// Why a page's annotations keep it from being cut out, or nothing: links to
// the web go along, and so do links to pages of the same piece (a note's
// number to the note), which are copied with their pages and recorded in
// `source.links` to be pointed at the copies.
QString annotation_obstacle(SourcePages& source, int page)
{
    QPDFObjectHandle annotations = source.pages[static_cast<std::size_t>(page)].getObjectHandle().getKey("/Annots");
    for (int i = 0; annotations.isArray() && i < annotations.getArrayNItems(); ++i) {
        QPDFObjectHandle annotation = annotations.getArrayItem(i);
        if (!annotation.isDictionary())
            continue;
        if (annotation.getKey("/Subtype").isNameAndEquals("/Widget"))
            return QStringLiteral("含有表单域");
        bool inside = false;
        const int target = target_page(source, annotation, inside);
        if (!inside)
            continue;
        if (target < 0 || source.piece[static_cast<std::size_t>(target)] != source.piece[static_cast<std::size_t>(page)])
            return QStringLiteral("含有指向其他文档页面的链接");
        if (!annotation.isPageObject() && annotation.getKey("/Subtype").isNameAndEquals("/Link"))
            source.links[page].push_back({i, target});
    }
    return {};
}

// The links recorded on the copied pages pointed at the copies of the pages
// they lead to: a page copied before the one it leads to would lead nowhere.
// Only those links are touched, and given new entries rather than changed
// ones: a copy's entries may be shared with other objects.
void point_links_at_copies(const SourcePages& source, const std::map<int, QPDFObjectHandle>& copies)
{
    for (const auto& [page, copy] : copies) {
        const auto links = source.links.find(page);
        if (links == source.links.end())
            continue;
        QPDFObjectHandle copied = QPDFObjectHandle(copy).getKey("/Annots");
        for (const InnerLink& link : links->second) {
            const auto target = copies.find(link.target);
            if (!copied.isArray() || link.annotation >= copied.getArrayNItems() || target == copies.end())
                continue;
            QPDFObjectHandle annotation = copied.getArrayItem(link.annotation);
            QPDFObjectHandle destination = annotation.getKey("/Dest");
            const bool action = !destination.isArray();
            if (action)
                destination = annotation.getKey("/A").getKey("/D");
            if (!annotation.isDictionary() || !destination.isArray() || destination.getArrayNItems() < 1)
                continue;
            QPDFObjectHandle pointed = QPDFObjectHandle::newArray();
            pointed.appendItem(target->second);
            for (int k = 1; k < destination.getArrayNItems(); ++k)
                pointed.appendItem(copied_plain(destination.getArrayItem(k)));
            if (action) {
                annotation.replaceKey("/A",
                    QPDFObjectHandle::newDictionary({{"/S", QPDFObjectHandle::newName("/GoTo")}, {"/D", pointed}}));
            } else {
                annotation.replaceKey("/Dest", pointed);
            }
        }
    }
}

// One outline item of the whole document, with the page it leads to.
struct OutlineItem {
    QPDFObjectHandle item;
    int page = -1;
    bool open = true;
    std::vector<OutlineItem> children;
};

// The outline's items below `first` (and its siblings); false when one leads
// somewhere a piece cannot follow.
bool read_outline(const SourcePages& source, QPDFObjectHandle first, int depth, std::vector<OutlineItem>& items)
{
    std::set<QPDFObjGen> seen;
    for (QPDFObjectHandle item = first; item.isDictionary(); item = item.getKey("/Next")) {
        if (depth > kMaxOutlineDepth || !seen.insert(item.getObjGen()).second)
            return false;
        OutlineItem read;
        read.item = item;
        bool inside = false;
        read.page = target_page(source, item, inside);
        read.open = !item.getKey("/Count").isInteger() || item.getKey("/Count").getIntValue() >= 0;
        if (!inside || read.page < 0 || !read_outline(source, item.getKey("/First"), depth + 1, read.children))
            return false;
        for (const char* key : kCopiedOutlineKeys) {
            if (item.hasKey(key) && !plain_direct(item.getKey(key)))
                return false;
        }
        items.push_back(std::move(read));
    }
    return true;
}

// The part of the outline a piece has: the items leading into it, each under
// the nearest of its ancestors that does too, as the piece's own document
// would have them.
struct PieceItem {
    const OutlineItem* item = nullptr;
    std::vector<PieceItem> children;
};

void collect_items(const std::vector<OutlineItem>& items, int piece, const SourcePages& source, std::vector<PieceItem>& out)
{
    for (const OutlineItem& item : items) {
        if (source.piece[static_cast<std::size_t>(item.page)] == piece) {
            PieceItem kept {&item, {}};
            collect_items(item.children, piece, source, kept.children);
            out.push_back(std::move(kept));
        } else {
            collect_items(item.children, piece, source, out);
        }
    }
}

// The items written below `parent` in `out`, linked to each other; returns
// how many of them show when `parent` is open.
int write_items(QPDF& out, QPDFObjectHandle parent, const std::vector<PieceItem>& items,
    const std::map<int, QPDFObjectHandle>& pages)
{
    std::vector<QPDFObjectHandle> written;
    int shown = 0;
    for (const PieceItem& kept : items) {
        QPDFObjectHandle original = kept.item->item;
        QPDFObjectHandle item = out.makeIndirectObject(QPDFObjectHandle::newDictionary());
        item.replaceKey("/Parent", parent);
        for (const char* key : kCopiedOutlineKeys) {
            if (original.hasKey(key))
                item.replaceKey(key, copied_plain(original.getKey(key)));
        }
        QPDFObjectHandle source = original.getKey("/Dest");
        if (source.isNull())
            source = original.getKey("/A").getKey("/D");
        QPDFObjectHandle destination = QPDFObjectHandle::newArray();
        destination.appendItem(pages.at(kept.item->page));
        for (int i = 1; i < source.getArrayNItems(); ++i)
            destination.appendItem(copied_plain(source.getArrayItem(i)));
        item.replaceKey("/Dest", destination);
        const int below = write_items(out, item, kept.children, pages);
        if (below > 0)
            item.replaceKey("/Count", QPDFObjectHandle::newInteger(kept.item->open ? below : -below));
        if (!written.empty()) {
            written.back().replaceKey("/Next", item);
            item.replaceKey("/Prev", written.back());
        }
        written.push_back(item);
        shown += 1 + (kept.item->open ? below : 0);
    }
    if (!written.empty()) {
        parent.replaceKey("/First", written.front());
        parent.replaceKey("/Last", written.back());
    }
    return shown;
}

} // namespace

std::optional<std::vector<QByteArray>> split_pdf(
    const QByteArray& pdf, const std::vector<PdfPiece>& pieces, QString* why)
{
    const auto refuse = [&](const QString& reason) {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    try {
        QPDF document;
        document.setSuppressWarnings(true);
        document.processMemoryFile("batch.pdf", pdf.constData(), static_cast<std::size_t>(pdf.size()));
        QPDFObjectHandle catalog = document.getRoot();
        for (const std::string& key : catalog.getKeys()) {
            const bool copied = key != "/Type" && key != "/Pages" && key != "/OpenAction" && key != "/Outlines";
            if (!kKeptCatalogKeys.count(key) || (copied && !plain_direct(catalog.getKey(key))))
                return refuse(QStringLiteral("PDF 含有无法按页拆分的内容（%1）").arg(QString::fromStdString(key)));
        }
        SourcePages source;
        source.pages = QPDFPageDocumentHelper(document).getAllPages();
        for (std::size_t piece = 0; piece < pieces.size(); ++piece) {
            if (pieces[piece].pages <= 0)
                return refuse(QStringLiteral("页码范围不正确"));
            source.piece.insert(source.piece.end(), static_cast<std::size_t>(pieces[piece].pages), static_cast<int>(piece));
        }
        if (source.piece.size() != source.pages.size()) {
            return refuse(
                QStringLiteral("PDF 有 %1 页，各文档共 %2 页").arg(source.pages.size()).arg(source.piece.size()));
        }
        for (std::size_t page = 0; page < source.pages.size(); ++page)
            source.index[source.pages[page].getObjectHandle().getObjGen()] = static_cast<int>(page);
        for (std::size_t page = 0; page < source.pages.size(); ++page) {
            const QString obstacle = annotation_obstacle(source, static_cast<int>(page));
            if (!obstacle.isEmpty())
                return refuse(QStringLiteral("PDF %1").arg(obstacle));
        }
        std::vector<OutlineItem> outline;
        if (!read_outline(source, catalog.getKey("/Outlines").getKey("/First"), 0, outline))
            return refuse(QStringLiteral("PDF 的书签指向无法拆分的位置"));
        QPDFObjectHandle information = document.getTrailer().getKey("/Info");

        std::vector<QByteArray> results;
        std::size_t next = 0;
        for (std::size_t piece = 0; piece < pieces.size(); ++piece) {
            QPDF out;
            out.emptyPDF();
            QPDFPageDocumentHelper outPages(out);
            const std::size_t first = next;
            for (int k = 0; k < pieces[piece].pages; ++k, ++next)
                outPages.addPage(source.pages[next], false);
            // The copies as the finished page tree holds them.
            std::map<int, QPDFObjectHandle> copiedPages; // source page -> its copy
            const std::vector<QPDFPageObjectHelper> copies = outPages.getAllPages();
            for (std::size_t k = 0; k < copies.size(); ++k)
                copiedPages[static_cast<int>(first + k)] = copies[k].getObjectHandle();
            point_links_at_copies(source, copiedPages);
            QPDFObjectHandle outCatalog = out.getRoot();
            for (const char* key : kCopiedCatalogKeys) {
                if (catalog.hasKey(key))
                    outCatalog.replaceKey(key, copied_plain(catalog.getKey(key)));
            }
            if (catalog.hasKey("/OpenAction")) {
                outCatalog.replaceKey("/OpenAction",
                    QPDFObjectHandle::newArray({copiedPages.begin()->second, QPDFObjectHandle::newName("/XYZ"),
                        QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull(), QPDFObjectHandle::newInteger(0)}));
            }
            std::vector<PieceItem> items;
            collect_items(outline, static_cast<int>(piece), source, items);
            if (!items.empty()) {
                QPDFObjectHandle outlines = out.makeIndirectObject(QPDFObjectHandle::newDictionary());
                outlines.replaceKey("/Type", QPDFObjectHandle::newName("/Outlines"));
                outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(write_items(out, outlines, items, copiedPages)));
                outCatalog.replaceKey("/Outlines", outlines);
            }
            QPDFObjectHandle outInformation = QPDFObjectHandle::newDictionary();
            if (information.isDictionary()) {
                for (const char* key : kKeptInformation) {
                    QPDFObjectHandle value = information.getKey(key);
                    if (value.isString())
                        outInformation.replaceKey(key, QPDFObjectHandle::newString(value.getStringValue()));
                }
            }
            const bool titled = outInformation.hasKey("/Title") && !outInformation.getKey("/Title").getUTF8Value().empty();
            if (!titled && !pieces[piece].title.isEmpty())
                outInformation.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(pieces[piece].title.toStdString()));
            out.getTrailer().replaceKey("/Info", out.makeIndirectObject(outInformation));

            QPDFWriter writer(out);
            writer.setOutputMemory();
            writer.setDeterministicID(true);
            writer.write();
            const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
            QByteArray written(reinterpret_cast<const char*>(buffer->getBuffer()), static_cast<int>(buffer->getSize()));
            // Read back before it is handed out: a piece must be a PDF of its pages.
            QPDF check;
            check.setSuppressWarnings(true);
            check.processMemoryFile("piece.pdf", written.constData(), static_cast<std::size_t>(written.size()));
            if (QPDFPageDocumentHelper(check).getAllPages().size() != static_cast<std::size_t>(pieces[piece].pages))
                return refuse(QStringLiteral("拆分出的 PDF 页数不对"));
            results.push_back(std::move(written));
        }
        return results;
    } catch (const std::exception&) {
        // qpdf's own words are English and change between versions.
        return refuse(QStringLiteral("无法读取该 PDF"));
    }
}
