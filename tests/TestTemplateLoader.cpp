#include "Capabilities.h"
#include "DocxFixture.h"
#include "EngineError.h"
#include "Failure.h"
#include "Peers.h"
#include "XlsFixture.h"
#include "convert/WordHandler.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using fixture::data_path;

namespace {

// Creates missing subfolders, so a name such as "a/模板.doc" works. QFile::copy refuses to
// overwrite, hence the removal first. A failed copy gives an empty path, which callers hand
// straight to the load, so the test fails there.
QString copy_to(const QTemporaryDir& dir, const QString& source, const QString& name)
{
    const QString target = dir.filePath(name);
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile::remove(target);
    return QFile::copy(source, target) ? target : QString();
}

// The message of a failed load; the kind must be `kind`.
QString failure_of(WordHandler& handler, const QString& path, ErrorKind kind)
{
    const fixture::Failure failure = fixture::failure_of([&] { handler.load_template(path); });
    // No error and an error of another kind both become a text such as "(no … error)". It cannot
    // match the messages the tests expect, so the comparison fails and prints it.
    if (!failure.raised || failure.kind != kind)
        return QStringLiteral("(no %1 error)").arg(QString::fromUtf8(fixture::kind_name(kind)));
    return failure.message;
}

// The ten names in contract.doc, in code point order: 入 (U+5165) comes before 公 (U+516C). The
// lists are compared with their order, so a new name has to go in at its sorted position.
const QStringList kContractPlaceholders = {QStringLiteral("入职日期"), QStringLiteral("公司名称"),
    QStringLiteral("到期日期"), QStringLiteral("合同编号"), QStringLiteral("姓名"), QStringLiteral("月薪"),
    QStringLiteral("职位"), QStringLiteral("联系电话"), QStringLiteral("身份证号"), QStringLiteral("部门")};

} // namespace

// QtTest calls init() and cleanup() around each test on one and the same object, which is why the
// folders and saved values are members.
class TestTemplateLoader : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void legacyTemplateIsConverted();
    void nextLoadRemovesTheCopy();
    void sameNameSharesOneCopy();
    void conversionFailureKeepsEarlierTemplate();
    void missingConverter();
    void missingDocxEngine();
    void unsafeConversionFolder();
    void cleanupWithoutFile();

private:
    QTemporaryDir* m_temp = nullptr;
    QTemporaryDir* m_files = nullptr;
    // Null when TEMP was not set at all, which is different from set but empty.
    QByteArray m_savedTemp;
    // A copy by value. Tests change the flags in the object capabilities() refers to, and this
    // restores them.
    Capabilities m_savedCaps;
};

void TestTemplateLoader::init()
{
    // Converted copies go to $TEMP/rowquill_tool: point TEMP at a folder of our own.
    m_temp = new QTemporaryDir;
    m_files = new QTemporaryDir;
    m_savedTemp = qgetenv("TEMP");
    qputenv("TEMP", m_temp->path().toLocal8Bit());
    m_savedCaps = capabilities();
}

// Runs after a failed test as well, so a flag switched off by one test cannot make the following
// ones fail.
void TestTemplateLoader::cleanup()
{
    capabilities() = m_savedCaps;
    if (m_savedTemp.isNull())
        qunsetenv("TEMP");
    else
        qputenv("TEMP", m_savedTemp);
    // Deleting a QTemporaryDir also removes its folder with everything in it. The handlers are
    // local to the tests and are gone by now.
    delete m_temp;
    delete m_files;
}

void TestTemplateLoader::legacyTemplateIsConverted()
{
    SKIP_WITHOUT(doc_conversion_missing);
    QVERIFY2(capabilities().has_word_automation, "LibreOffice (soffice) must be installed for the .doc path");
    const QString doc = copy_to(*m_files, data_path(QStringLiteral("contract.doc")), QStringLiteral("合同.DOC"));
    WordHandler handler;
    handler.load_template(doc);
    const QString copy = m_temp->filePath(QStringLiteral("rowquill_tool/合同_converted.docx"));
    QCOMPARE(handler.template_path, doc);
    QCOMPARE(handler._docx_template_path, copy);
    QCOMPARE(handler._temp_docx_path, copy);
    QVERIFY(QFileInfo(copy).isFile());
    QCOMPARE(handler.placeholders, kContractPlaceholders);
#ifndef Q_OS_WIN
    QCOMPARE(QFileInfo(m_temp->filePath(QStringLiteral("rowquill_tool"))).permissions() & 0x0077, QFile::Permissions());
#endif
    handler.close();
    QVERIFY(!QFileInfo::exists(copy));
}

void TestTemplateLoader::nextLoadRemovesTheCopy()
{
    SKIP_WITHOUT(doc_conversion_missing);
    const QString doc = copy_to(*m_files, data_path(QStringLiteral("contract.doc")), QStringLiteral("模板.doc"));
    WordHandler handler;
    handler.load_template(doc);
    const QString copy = handler._temp_docx_path;
    QVERIFY(QFileInfo::exists(copy));
    handler.load_template(data_path(QStringLiteral("notice.docx")));
    QVERIFY(!QFileInfo::exists(copy));
    QVERIFY(handler._temp_docx_path.isEmpty());
    QCOMPARE(handler._docx_template_path, data_path(QStringLiteral("notice.docx")));
}

void TestTemplateLoader::sameNameSharesOneCopy()
{
    SKIP_WITHOUT(doc_conversion_missing);
    // Two .doc files called 模板.doc in different folders map to one copy path;
    // the later load replaces the earlier copy, and loading twice converts twice.
    const QString first = copy_to(*m_files, data_path(QStringLiteral("contract.doc")), QStringLiteral("a/模板.doc"));
    const QString second = copy_to(*m_files, data_path(QStringLiteral("contract.doc")), QStringLiteral("b/模板.doc"));
    WordHandler one;
    WordHandler two;
    one.load_template(first);
    two.load_template(second);
    QCOMPARE(one._temp_docx_path, two._temp_docx_path);
    QVERIFY(QFileInfo::exists(two._temp_docx_path));
    two.load_template(second);
    QVERIFY(QFileInfo::exists(two._temp_docx_path));
    QCOMPARE(two.placeholders, kContractPlaceholders);
}

void TestTemplateLoader::conversionFailureKeepsEarlierTemplate()
{
    SKIP_WITHOUT(doc_conversion_missing);
    WordHandler handler;
    handler.load_template(data_path(QStringLiteral("notice.docx")));
    const QStringList earlier = handler.placeholders;
    // A compound file whose Word stream is nonsense: LibreOffice refuses it.
    QFile garbage(m_files->filePath(QStringLiteral("坏.doc")));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write(xls::compound_file({{QStringLiteral("WordDocument"), QByteArray(8000, 'Z')}}).bytes);
    garbage.close();

    const QString message = failure_of(handler, garbage.fileName(), ErrorKind::ConversionFailed);
    QVERIFY2(message.startsWith(QStringLiteral("转换.doc文件失败: LibreOffice: ")), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("could not be loaded")), qPrintable(message));
    QVERIFY2(message.endsWith(QStringLiteral("\n请确保本机已安装 LibreOffice")), qPrintable(message));
    QCOMPARE(handler.template_path, garbage.fileName());
    QCOMPARE(handler._docx_template_path, data_path(QStringLiteral("notice.docx")));
    QCOMPARE(handler.placeholders, earlier);
    QVERIFY(QDir(m_temp->filePath(QStringLiteral("rowquill_tool")))
                .entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)
                .isEmpty());

    // A .doc that is not there says so, not that a conversion failed.
    const QString absent = m_files->filePath(QStringLiteral("无.doc"));
    QCOMPARE(failure_of(handler, absent, ErrorKind::NotFound),
        QStringLiteral("文件不存在: %1").arg(QDir::toNativeSeparators(absent)));
}

void TestTemplateLoader::missingConverter()
{
    capabilities().has_word_automation = false;
    WordHandler handler;
    const QString message =
        failure_of(handler, copy_to(*m_files, data_path(QStringLiteral("contract.doc")), QStringLiteral("x.doc")),
            ErrorKind::MissingComponent);
    QVERIFY2(message.startsWith(QStringLiteral("打开.doc文件需要 ")), qPrintable(message));
#ifdef Q_OS_WIN
    // Where no office was found, every one that would do is named.
    QVERIFY2(
        message.endsWith(QStringLiteral("\n同时需要本机安装 Microsoft Word、WPS Office 或 LibreOffice 中的任意一个")),
        qPrintable(message));
#else
    QVERIFY2(message.endsWith(QStringLiteral("\n同时需要本机安装 LibreOffice")), qPrintable(message));
#endif
    QVERIFY(!QFileInfo::exists(m_temp->filePath(QStringLiteral("rowquill_tool"))));
}

void TestTemplateLoader::missingDocxEngine()
{
    WordHandler handler;
    handler.load_template(data_path(QStringLiteral("notice.docx")));
    // Switched off only after the first load, which needs the engine itself.
    capabilities().has_docx_engine = false;
    const QString message =
        failure_of(handler, data_path(QStringLiteral("contract.docx")), ErrorKind::MissingComponent);
    QVERIFY2(message.startsWith(QStringLiteral("缺少依赖: ")), qPrintable(message));
    // Unlike a failed conversion, a missing engine is noticed before the new path is recorded, so
    // the chosen path stays with the earlier template.
    QCOMPARE(handler.template_path, data_path(QStringLiteral("notice.docx")));
}

// The conversion folder has a predictable name inside TEMP, so it may already exist in a form the
// loader must refuse: as a symbolic link, or as a folder owned by another account.
void TestTemplateLoader::unsafeConversionFolder()
{
#ifdef Q_OS_WIN
    QSKIP("symbolic links and owners are checked on Unix");
#else
    const QString doc = copy_to(*m_files, data_path(QStringLiteral("contract.doc")), QStringLiteral("x.doc"));
    const QString folder = m_temp->filePath(QStringLiteral("rowquill_tool"));
    const QString elsewhere = m_files->filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QFile::link(elsewhere, folder));
    WordHandler handler;
    // The folder's own fault, not the conversion's.
    QString message = failure_of(handler, doc, ErrorKind::WriteFailed);
    QVERIFY2(message.contains(QStringLiteral("符号链接")), qPrintable(message));
    // The refusal comes before any conversion, so nothing was written through the link.
    QVERIFY(QDir(elsewhere).entryList(QDir::Files).isEmpty());

    // Removes the link itself and not the folder it points to. A real folder then takes its place
    // for the ownership case.
    QVERIFY(QFile::remove(folder));
    QVERIFY(QDir().mkpath(folder));
    // Only root may give a folder away. Other accounts skip from here, with the link case above
    // already checked.
    if (::getuid() != 0)
        QSKIP("giving the folder to another account needs root");
    QVERIFY(::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0);
    message = failure_of(handler, doc, ErrorKind::WriteFailed);
    QVERIFY2(message.contains(QStringLiteral("其他用户")), qPrintable(message));
#endif
}

void TestTemplateLoader::cleanupWithoutFile()
{
    // A recorded copy that is already gone: nothing happens and the path stays.
    WordHandler handler;
    handler._temp_docx_path = m_temp->filePath(QStringLiteral("gone.docx"));
    handler._cleanup_temp();
    QCOMPARE(handler._temp_docx_path, m_temp->filePath(QStringLiteral("gone.docx")));
}

QTEST_GUILESS_MAIN(TestTemplateLoader)
#include "TestTemplateLoader.moc"
