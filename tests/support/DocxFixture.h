#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

class QTemporaryDir;
class SheetTable;

namespace docx {
class Paragraph;
class Table;
} // namespace docx

// Small WordprocessingML documents built in memory for tests, and readers of
// what the model holds.
namespace fixture {

// A file under tests/data.
QString data_path(const QString& name);
QByteArray read_file(const QString& path);

// Writes bytes to a file in the folder; the file's path, or "" on failure.
QString write_file(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes);
// A .docx whose only paragraph is `text` in one run, written into the folder.
QString write_template(
    const QTemporaryDir& dir, const QString& text, const QString& name = QStringLiteral("通知.docx"));
// A sheet table holding these rows (a row may be shorter than the widest).
SheetTable table_of(const QList<QStringList>& rows);

QStringList run_texts(const docx::Paragraph& paragraph);
// One entry per cell, row by row: the cell's paragraph texts joined by "|".
QStringList cell_texts(const docx::Table& table);

// An extra part related to the main document: a header or footer, or the
// footnotes, endnotes, comments or settings.
struct StoryPart {
    QString relationshipId; // e.g. "rIdH1"
    QString kind; // "header", "footer", "footnotes", "endnotes", "comments" or "settings"
    QString innerXml; // the content of its root: w:hdr, w:ftr, w:footnotes, ...
};

QString escape(const QString& text);
// <w:r> with optional run properties and one w:t.
QString run(const QString& text, const QString& properties = QString());
QString bold(const QString& text);
QString paragraph(const QString& content);
// A paragraph made of one plain run per piece.
QString paragraph_of_runs(const QStringList& pieces);
QString table(const QList<QStringList>& cellParagraphXml);
// w:sectPr with default (and optionally other) header/footer references.
QString section(const QStringList& references);
QString reference(const QString& kind, const QString& type, const QString& relationshipId);
// A run holding a text box with these paragraphs, DrawingML with a VML fallback.
QString text_box(const QString& paragraphs);
// A run holding a picture of cx × cy EMU with this alternative text (descr),
// inline or anchored (square wrap), showing the image related as rIdSample,
// with a crop, a brightness effect, a red border and a shadow.
QString picture(const QString& alt, long long cx, long long cy, bool anchored = false);
// A run holding a VML picture with this alternative text and style, as
// older documents and converted .doc files hold them.
QString vml_picture(const QString& alt, const QString& style);
// A block-level content control around paragraphs, a table, rows or cells.
QString content_control(const QString& content);
// <w:footnote>, <w:endnote> or <w:comment> (`kind`) with this id.
QString note(const QString& kind, int id, const QString& paragraphs);
// Three pages with a placeholder in each place a template can hold one, each
// name telling its place: 姓名 (body), 表格名, 页眉名 (default header),
// 文本框名, 控件名 (content control), 嵌套名 (nested table), 首页页眉名,
// 首页页脚名, 偶数页眉名, 偶数页脚名, 脚注名, 尾注名, 批注名.
QByteArray every_place_docx();

// With a password, every entry is AES-encrypted.
QByteArray zip(const QList<QPair<QString, QByteArray>>& entries, const char* password = nullptr);
// The entries as Info-ZIP's `zip - . | cat` writes them to a pipe: deflated,
// general-purpose flag bit 3, a local header with no checksum or compressed
// size but the uncompressed size, and a data descriptor after each entry.
// Names may repeat.
QByteArray zip_streamed(const QList<QPair<QString, QByteArray>>& entries);
QByteArray make_docx(const QString& bodyInnerXml, const QList<StoryPart>& parts = {});
// The document with word/media/sample.png, related as rIdSample from the main
// part and from each header and footer (what picture() and vml_picture() show).
QByteArray with_sample_image(const QByteArray& docx);
// Every entry's name and uncompressed bytes, in archive order.
QList<QPair<QString, QByteArray>> entries(const QByteArray& zipBytes);
QByteArray entry(const QByteArray& zipBytes, const QString& name);
// Every entry as stored: name, compression method and the bytes as they sit in
// the archive (still compressed).
struct StoredEntry {
    QString name;
    int method;
    QByteArray raw;
};
QList<StoredEntry> stored_entries(const QByteArray& zipBytes);

} // namespace fixture
