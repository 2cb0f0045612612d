// Opens filled documents in LibreOffice: the proof that what we write is a
// document a word processor accepts and shows as intended.
#include "DocxFixture.h"
#include "EngineError.h"
#include "TestConfig.h"
#include "docx/WordHandler.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class TestLibreOffice : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void filledContractRendersValues();
    void everyPlaceFilledRenders();

private:
    // The text of a document as LibreOffice lays it out (via PDF).
    QString rendered_text(const QString& document, const QString& outputDir);
    // Converts a document with LibreOffice and returns the converted file's path.
    QString convert(const QString& document, const QString& format, const QString& outputDir);
    QString m_soffice;
    QTemporaryDir m_profile;
};

void TestLibreOffice::initTestCase()
{
    m_soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    QVERIFY2(!m_soffice.isEmpty(), "LibreOffice (soffice) is needed: scripts/install-deps.sh test installs it");
    QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty());
    QVERIFY(m_profile.isValid());
}

QString TestLibreOffice::convert(const QString& document, const QString& format, const QString& outputDir)
{
    QProcess soffice;
    soffice.setProcessChannelMode(QProcess::MergedChannels);
    soffice.start(m_soffice,
        {QStringLiteral("--headless"), QStringLiteral("--norestore"),
            QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(m_profile.path()).toString(),
            QStringLiteral("--convert-to"), format, QStringLiteral("--outdir"), outputDir, document});
    if (!soffice.waitForFinished(180000))
        return {};
    const QString converted =
        outputDir + QLatin1Char('/') + QFileInfo(document).completeBaseName() + QLatin1Char('.') + format;
    if (!QFile::exists(converted))
        qWarning("%s", soffice.readAll().constData());
    return converted;
}

void TestLibreOffice::filledContractRendersValues()
{
    QTemporaryDir dir;
    WordHandler handler;
    handler.load_template(QStringLiteral(ROWQUILL_TEST_DATA_DIR "/contract.docx"));
    FieldMapping mapping;
    mapping.insert(QStringLiteral("姓名"), QStringLiteral("张三"));
    mapping.insert(QStringLiteral("职位"), QStringLiteral("高级工程师"));
    mapping.insert(QStringLiteral("公司名称"), QStringLiteral("示例科技有限公司"));
    mapping.insert(QStringLiteral("合同编号"), QStringLiteral("HT-2026-0042"));
    mapping.insert(QStringLiteral("部门"), QStringLiteral("研发部 <R&D> ]]>"));
    mapping.insert(QStringLiteral("月薪"), QStringLiteral("12000\x01"));
    mapping.insert(QStringLiteral("联系电话"), QStringLiteral("第一行\r\n第二行"));
    mapping.insert(QStringLiteral("身份证号"), QStringLiteral("110101199001011234"));
    mapping.insert(QStringLiteral("入职日期"), QStringLiteral("2026-01-01"));
    mapping.insert(QStringLiteral("到期日期"), QStringLiteral("2028-12-31"));
    const QString output = dir.filePath(QStringLiteral("合同_张三.docx"));
    handler.generate(mapping, output);

    const QString text = rendered_text(output, dir.path());
    QVERIFY2(!text.isEmpty(), "LibreOffice could not open the generated document");

    for (const QString& expected : {QStringLiteral("乙方（劳动者）：张三"), QStringLiteral("担任 高级工程师 工作"),
             QStringLiteral("示例科技有限公司 劳动合同"), QStringLiteral("合同编号：HT-2026-0042"),
             QStringLiteral("研发部 <R&D> ]]>"), QStringLiteral("人民币 12000 元"),
             QStringLiteral("自 2026-01-01 起至 2028-12-31 止"), QStringLiteral("第一行\n第二行")}) {
        QVERIFY2(text.contains(expected), qPrintable(expected + QStringLiteral(" not in:\n") + text));
    }
    QVERIFY2(!text.contains(QStringLiteral("[")), qPrintable(text));
}

QString TestLibreOffice::rendered_text(const QString& document, const QString& outputDir)
{
    const QString pdf = convert(document, QStringLiteral("pdf"), outputDir);
    if (!QFile::exists(pdf))
        return {};
    QProcess pdftotext;
    pdftotext.start(
        QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
    if (!pdftotext.waitForFinished(60000))
        return {};
    return QString::fromUtf8(pdftotext.readAllStandardOutput());
}

void TestLibreOffice::everyPlaceFilledRenders()
{
    // Asked to fill every place, a template with a placeholder in each shows
    // every value: text box, content control, nested table, first-page and
    // even-page headers and footers, footnote and endnote.
    QTemporaryDir dir;
    const QString templatePath = dir.filePath(QStringLiteral("每处.docx"));
    QFile file(templatePath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(fixture::every_place_docx());
    file.close();
    WordHandler handler;
    handler.load_template(templatePath);
    const QStringList names {QStringLiteral("姓名"), QStringLiteral("表格名"), QStringLiteral("页眉名"),
        QStringLiteral("文本框名"), QStringLiteral("控件名"), QStringLiteral("嵌套名"), QStringLiteral("首页页眉名"),
        QStringLiteral("首页页脚名"), QStringLiteral("偶数页眉名"), QStringLiteral("偶数页脚名"),
        QStringLiteral("脚注名"), QStringLiteral("尾注名"), QStringLiteral("批注名")};
    FieldMapping mapping;
    for (int i = 0; i < names.size(); ++i)
        mapping.insert(names[i], QStringLiteral("值%1号").arg(i));
    const QString output = dir.filePath(QStringLiteral("每处_填好.docx"));
    handler.generate(mapping, output, FillPlaces::Every);

    const QString text = rendered_text(output, dir.path());
    QVERIFY2(!text.isEmpty(), "LibreOffice could not open the generated document");
    // Comments do not print; every other value does, and no placeholder is
    // left. pdftotext may space out digits among CJK characters.
    QString compact = text;
    compact.remove(QRegularExpression(QStringLiteral("\\s")));
    for (int i = 0; i + 1 < names.size(); ++i) {
        const QString value = QStringLiteral("值%1号").arg(i);
        QVERIFY2(compact.contains(value),
            qPrintable(names[i] + QStringLiteral(": ") + value + QStringLiteral(" not in:\n") + text));
    }
    QVERIFY2(!text.contains(QLatin1Char('[')), qPrintable(text));
}

QTEST_GUILESS_MAIN(TestLibreOffice)
#include "TestLibreOffice.moc"
