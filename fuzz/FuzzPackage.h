#pragma once

// Turns fuzz input into a package: input that is already a zip is used as it
// is; anything else is XML wrapped into a minimal workbook or document, so the
// fuzzer can work on the XML without first having to produce valid deflate data.
#include "package/ParallelDeflate.h"
#include "package/ZipAssembler.h"

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <vector>

inline QByteArray fuzz_package(const std::uint8_t* data, std::size_t size, bool workbook)
{
    QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    if (input.startsWith("PK"))
        return input;
    // Workbook input: the sheet's XML, then a NUL byte, then the shared strings' XML.
    const int split = input.indexOf('\0');
    const QByteArray first = split < 0 ? input : input.left(split);
    const QByteArray second = split < 0 ? QByteArray() : input.mid(split + 1);
    const QByteArray rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    ZipAssembler assembler;
    std::vector<ZipAssembler::Content> contents;
    const auto add = [&](const char* name, const QByteArray& bytes) {
        assembler.add_variable(name, 0);
        contents.push_back(deflate_content(bytes));
    };
    if (workbook) {
        add("_rels/.rels",
            "<Relationships><Relationship Id=\"r1\" Type=\"" + rel
                + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
        add("xl/workbook.xml",
            "<workbook xmlns:r=\"" + rel + "\"><sheets><sheet name=\"S\" r:id=\"r1\"/></sheets></workbook>");
        add("xl/_rels/workbook.xml.rels",
            "<Relationships><Relationship Id=\"r1\" Type=\"" + rel
                + "/worksheet\" Target=\"sheet1.xml\"/><Relationship Id=\"r2\" Type=\"" + rel
                + "/sharedStrings\" Target=\"sharedStrings.xml\"/><Relationship Id=\"r3\" Type=\"" + rel
                + "/styles\" Target=\"styles.xml\"/></Relationships>");
        add("xl/styles.xml",
            "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy&quot;年&quot;\"/></numFmts>"
            "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"46\"/><xf "
            "numFmtId=\"164\"/></cellXfs></styleSheet>");
        add("xl/sheet1.xml", first);
        add("xl/sharedStrings.xml", second);
    } else {
        // Document input: document.xml, then, each after a NUL byte, the
        // default header's, the settings' and the endnotes' XML.
        const QList<QByteArray> pieces = input.split('\0');
        add("[Content_Types].xml",
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
            "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
            "ContentType=\"application/xml\"/></Types>");
        add("_rels/.rels",
            "<Relationships><Relationship Id=\"r1\" Type=\"" + rel
                + "/officeDocument\" Target=\"word/document.xml\"/></Relationships>");
        add("word/_rels/document.xml.rels",
            "<Relationships><Relationship Id=\"rH\" Type=\"" + rel
                + "/header\" Target=\"header1.xml\"/><Relationship Id=\"rS\" Type=\"" + rel
                + "/settings\" Target=\"settings.xml\"/><Relationship Id=\"rE\" Type=\"" + rel
                + "/endnotes\" Target=\"endnotes.xml\"/></Relationships>");
        add("word/document.xml", pieces.value(0));
        add("word/header1.xml", pieces.value(1));
        add("word/settings.xml", pieces.value(2));
        add("word/endnotes.xml", pieces.value(3));
    }
    return assembler.assemble(contents);
}
