#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// One PDF of several documents laid out one after another, cut back into a
// PDF per document.

struct PdfPiece {
    int pages = 0; // how many pages, following the previous piece's
    QString title; // the piece's title in its document information, unless the document has a title
};

// Each piece's PDF, in order: its pages as they are (fonts, images, links to
// the web and to its own pages), the part of the outline that leads into it,
// the whole document's language, viewer settings, author, producer and dates,
// and its title: the document's, or else the piece's own. Nothing, with the
// reason in `why`, when the PDF cannot be read, does not hold exactly the
// pages the pieces ask for, or holds what a cut would lose or break (forms,
// named destinations, structure tags, a link into another piece, a link or
// outline item leading to no page of the document), or when a piece written
// does not read back with its pages. Raises nothing.
std::optional<std::vector<QByteArray>> split_pdf(
    const QByteArray& pdf, const std::vector<PdfPiece>& pieces, QString* why = nullptr);
