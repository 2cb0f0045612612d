#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Legacy .xls workbooks built record by record for tests: BIFF8 or BIFF5
// inside a compound file, including the malformed ones no program writes.
namespace xls {

QByteArray u16(int value);
QByteArray u32(quint32 value);
QByteArray f64(double value);
QByteArray record(quint16 id, const QByteArray& body);
// A BIFF8 string: character count (8 or 16 bits), option byte, characters.
QByteArray unicode_string(const QString& text, bool longCount = true);

class Sheet {
public:
    explicit Sheet(bool biff8)
        : m_biff8(biff8)
    {
    }
    void number(int row, int column, double value, int xf = 0);
    void rk(int row, int column, quint32 rk, int xf = 0);
    void mulrk(int row, int firstColumn, const QList<quint32>& rks, int xf = 0);
    void label_sst(int row, int column, quint32 index, int xf = 0);
    // LABEL: a BIFF8 string, or in BIFF5 bytes already in the code page.
    void label(int row, int column, const QString& text, int xf = 0);
    void label_bytes(int row, int column, const QByteArray& encoded, int xf = 0);
    void boolerr(int row, int column, int value, bool isError, int xf = 0);
    void blank(int row, int column, int xf = 0);
    void formula_number(int row, int column, double value, int xf = 0);
    void formula_string(int row, int column, const QString& value, int xf = 0);
    void formula_special(int row, int column, int type, int value, int xf = 0); // 1 bool, 2 error, 3 empty
    void raw(const QByteArray& bytes) { m_records += bytes; }
    const QByteArray& records() const { return m_records; }

private:
    bool m_biff8;
    QByteArray m_records;
};

class Workbook {
public:
    explicit Workbook(bool biff8 = true)
        : m_biff8(biff8)
    {
    }
    void codepage(int codepage) { m_codepage = codepage; }
    void date1904(bool on) { m_date1904 = on; }
    void format(int id, const QString& code);
    // Adds an XF using this format; returns its index.
    int xf(int formatId);
    void shared_strings(const QStringList& strings) { m_sst = strings; }
    // BIFF5 sheet names are bytes in the code page.
    Sheet& sheet(const QString& name, const QByteArray& biff5Name = QByteArray());
    // Records placed at the end of the globals, before EOF.
    void globals_raw(const QByteArray& bytes) { m_globalsExtra += bytes; }

    QByteArray stream() const;
    // The stream in a compound file, as "Workbook" (BIFF8) or "Book" (BIFF5).
    QByteArray file() const;

private:
    bool m_biff8;
    int m_codepage = 0;
    bool m_date1904 = false;
    QList<QPair<int, QString>> m_formats;
    QList<int> m_xfs;
    QStringList m_sst;
    QList<QPair<QByteArray, Sheet>> m_sheets; // encoded name, sheet
    QByteArray m_globalsExtra;
};

// A version 3 compound file holding the given streams; streams below 4096
// bytes go to the mini stream, as real files do. "A/B" names stream B inside
// storage A (an embedded object's storage, say).
struct CompoundStream {
    QString name;
    QByteArray data;
};
struct CompoundLayout {
    QByteArray bytes;
    quint32 firstStreamSector = 0; // of the first stream stored in regular sectors
};
CompoundLayout compound_file(const QList<CompoundStream>& streams);

} // namespace xls
