// Cutting is done with qpdf: pages are copied into a new document with every
// object they use (fonts, images, colour spaces), and only those.
#include "convert/PdfSplit.h"

// qpdf's own shared pointers are std::shared_ptr throughout.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <exception>
#include <set>
#include <string>

namespace {

// What a document's catalog may hold for its pages to be cut apart: its
// pages, its language and how it opens (pointed at each piece's first page).
const std::set<std::string> kKeptCatalogKeys = {
    "/Type", "/Pages", "/Lang", "/OpenAction", "/PageMode", "/PageLayout", "/ViewerPreferences"};
// The document information every piece keeps; the title is its own.
const char* const kKeptInformation[] = {"/Title", "/Author", "/Subject", "/Keywords", "/Creator", "/Producer",
    "/CreationDate", "/ModDate"};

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

// Why a page's annotations keep it from being cut out, or nothing: only
// links to the web go along unchanged.
QString annotation_obstacle(QPDFPageObjectHelper& page)
{
    for (QPDFAnnotationObjectHelper& helper : page.getAnnotations()) {
        QPDFObjectHandle annotation = helper.getObjectHandle();
        if (annotation.getKey("/Subtype").isNameAndEquals("/Widget"))
            return QStringLiteral("含有表单域");
        if (annotation.hasKey("/Dest"))
            return QStringLiteral("含有指向文档内位置的链接");
        QPDFObjectHandle action = annotation.getKey("/A");
        if (action.isDictionary() && !action.getKey("/S").isNameAndEquals("/URI"))
            return QStringLiteral("含有指向文档内位置的链接");
    }
    return {};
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
        QPDF source;
        source.setSuppressWarnings(true);
        source.processMemoryFile("batch.pdf", pdf.constData(), static_cast<std::size_t>(pdf.size()));
        QPDFObjectHandle catalog = source.getRoot();
        for (const std::string& key : catalog.getKeys()) {
            const bool copied = key != "/Type" && key != "/Pages" && key != "/OpenAction";
            if (!kKeptCatalogKeys.count(key) || (copied && !plain_direct(catalog.getKey(key))))
                return refuse(QStringLiteral("PDF 含有无法按页拆分的内容（%1）").arg(QString::fromStdString(key)));
        }
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(source).getAllPages();
        std::size_t wanted = 0;
        for (const PdfPiece& piece : pieces) {
            if (piece.pages <= 0)
                return refuse(QStringLiteral("页码范围不正确"));
            wanted += static_cast<std::size_t>(piece.pages);
        }
        if (wanted != pages.size())
            return refuse(QStringLiteral("PDF 有 %1 页，各文档共 %2 页").arg(pages.size()).arg(wanted));
        for (QPDFPageObjectHelper& page : pages) {
            const QString obstacle = annotation_obstacle(page);
            if (!obstacle.isEmpty())
                return refuse(QStringLiteral("PDF %1").arg(obstacle));
        }
        QPDFObjectHandle information = source.getTrailer().getKey("/Info");

        std::vector<QByteArray> results;
        std::size_t next = 0;
        for (const PdfPiece& piece : pieces) {
            QPDF out;
            out.emptyPDF();
            QPDFPageDocumentHelper outPages(out);
            for (int k = 0; k < piece.pages; ++k)
                outPages.addPage(pages[next++], false);
            QPDFObjectHandle outCatalog = out.getRoot();
            for (const char* key : {"/Lang", "/PageMode", "/PageLayout", "/ViewerPreferences"}) {
                if (catalog.hasKey(key))
                    outCatalog.replaceKey(key, QPDFObjectHandle::parse(catalog.getKey(key).unparse()));
            }
            if (catalog.hasKey("/OpenAction")) {
                QPDFObjectHandle first = outPages.getAllPages().front().getObjectHandle();
                outCatalog.replaceKey("/OpenAction",
                    QPDFObjectHandle::newArray({first, QPDFObjectHandle::newName("/XYZ"), QPDFObjectHandle::newNull(),
                        QPDFObjectHandle::newNull(), QPDFObjectHandle::newInteger(0)}));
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
            if (!titled && !piece.title.isEmpty())
                outInformation.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(piece.title.toStdString()));
            out.getTrailer().replaceKey("/Info", out.makeIndirectObject(outInformation));

            QPDFWriter writer(out);
            writer.setOutputMemory();
            writer.setDeterministicID(true);
            writer.write();
            const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
            results.emplace_back(reinterpret_cast<const char*>(buffer->getBuffer()), static_cast<int>(buffer->getSize()));
        }
        return results;
    } catch (const std::exception&) {
        // qpdf's own words are English and change between versions.
        return refuse(QStringLiteral("无法读取该 PDF"));
    }
}
