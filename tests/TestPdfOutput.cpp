// PDF output through LibreOffice: the batch's names, stop, failures and time
// limit, and what the PDFs show. Needs LibreOffice and pdftotext.
#include "DocxFixture.h"
#include "PdfText.h"
#include "Peers.h"
#include "WorkerRun.h"
#include "EngineError.h"
#include "batch/GenerateWorker.h"
#include "convert/PdfConverter.h"
#include "convert/PdfSplit.h"
#include "TestConfig.h"

#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QtTest>

#include <sched.h>

using Rows = QList<QStringList>;

// Lets the enum serve as a column type for addColumn and QFETCH in the tables below.
Q_DECLARE_METATYPE(OutputFormat)

using fixture::table_of;

namespace {

// Hidden entries and folders are listed too, so a leftover partial file or working folder makes a
// comparison fail. Sorting by name gives the fixed order that the expected lists rely on.
QStringList files_in(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The soffice.bin processes that are children of this test, by process id.
QSet<qint64> office_children()
{
    QSet<qint64> ids;
    const qint64 self = QCoreApplication::applicationPid();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isNumber = false;
        // Entries of /proc that are not processes, such as "self", fail this conversion and are
        // skipped below.
        const qint64 pid = entry.toLongLong(&isNumber);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        // A process may end between the listing and this open, so a failure to open means it is
        // gone, not that the test is broken.
        if (!isNumber || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces, so split after its ")".
        const QByteArray line = stat.readAll();
        const int open = line.indexOf('(');
        // The last bracket is taken because the name itself may contain one.
        const int close = line.lastIndexOf(')');
        // For "4242 (soffice.bin) S 4100 ..." the brackets are at 5 and 17, so the rest starts at
        // 19 with the state, and index 1 is the parent, 4100. On a short or empty line value(1)
        // gives an empty array, which reads as 0 and matches no parent.
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (line.mid(open + 1, close - open - 1) == "soffice.bin" && rest.value(1).toLongLong() == self)
            ids.insert(pid);
    }
    return ids;
}

// A process that has ended but has not been waited for keeps its /proc entry. A false result
// therefore also shows that its parent has collected it.
bool process_exists(qint64 pid)
{
    return QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

// Numbering starts at 1 and makes each name distinct, so tests that name files by this column get
// no counters added.
Rows staff(int count)
{
    Rows rows;
    for (int i = 1; i <= count; ++i)
        rows.append({QStringLiteral("员工%1").arg(i), QStringLiteral("部门%1").arg(i)});
    return rows;
}

// The order matches the columns of each row: first the name that the files are called after, then
// the department.
const QStringList kHeaders = {QStringLiteral("姓名"), QStringLiteral("部门")};

const QStringList kContractHeaders = {QStringLiteral("合同编号"), QStringLiteral("公司名称"), QStringLiteral("姓名"),
    QStringLiteral("身份证号"), QStringLiteral("联系电话"), QStringLiteral("部门"), QStringLiteral("职位"),
    QStringLiteral("月薪"), QStringLiteral("入职日期"), QStringLiteral("到期日期")};

Rows contract_rows(int count)
{
    Rows rows;
    for (int i = 1; i <= count; ++i) {
        rows.append({QStringLiteral("HT%1").arg(i, 4, 10, QLatin1Char('0')), QStringLiteral("第%1有限公司").arg(i),
            QStringLiteral("员工%1").arg(i), QStringLiteral("1101011990%1").arg(i, 8, 10, QLatin1Char('0')),
            QStringLiteral("139%1").arg(i, 8, 10, QLatin1Char('0')), QStringLiteral("部门%1").arg(i),
            QStringLiteral("职位%1").arg(i), QString::number(8000 + i), QStringLiteral("2026-01-%1").arg(i % 28 + 1),
            QStringLiteral("2029-01-%1").arg(i % 28 + 1)});
    }
    return rows;
}

// What a reader sees of a PDF: each page's text, the outline (an item per
// line, indented by level, with the page it leads to), the title, and
// whether it was cut out of a batch's PDF (LibreOffice writes a checksum of
// the document into the trailer of every PDF it makes; a cut-out piece has none).
struct PdfLook {
    QStringList pages;
    QStringList outline;
    QString title;
    bool cut = false;
    int broken_links = 0; // links to a place in the document that lead to no page of it
};

void read_outline(const std::vector<QPDFOutlineObjectHelper>& items, const std::map<QPDFObjGen, int>& pages,
    int depth, QStringList& lines)
{
    for (QPDFOutlineObjectHelper item : items) {
        const auto page = pages.find(item.getDestPage().getObjGen());
        lines << QString(depth * 2, QLatin1Char(' ')) + QString::fromStdString(item.getTitle())
                + QStringLiteral(" → %1").arg(page == pages.end() ? -1 : page->second + 1);
        read_outline(item.getKids(), pages, depth + 1, lines);
    }
}

PdfLook look_at(const QString& path)
{
    PdfLook look;
    look.pages = pdf_pages(path);
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(QFile::encodeName(path).constData());
    look.cut = !pdf.getTrailer().hasKey("/DocChecksum");
    QPDFObjectHandle information = pdf.getTrailer().getKey("/Info");
    if (information.isDictionary() && information.getKey("/Title").isString())
        look.title = QString::fromStdString(information.getKey("/Title").getUTF8Value());
    std::map<QPDFObjGen, int> pages;
    for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(pdf).getAllPages())
        pages.emplace(page.getObjectHandle().getObjGen(), static_cast<int>(pages.size()));
    QPDFOutlineDocumentHelper outlines(pdf);
    read_outline(outlines.getTopLevelOutlines(), pages, 0, look.outline);
    for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        for (QPDFAnnotationObjectHelper annotation : page.getAnnotations()) {
            QPDFObjectHandle link = annotation.getObjectHandle();
            QPDFObjectHandle destination = link.getKey("/Dest");
            if (!destination.isArray() && link.getKey("/A").isDictionary())
                destination = link.getKey("/A").getKey("/D");
            if (destination.isArray()
                && (destination.getArrayNItems() == 0 || !pages.count(destination.getArrayItem(0).getObjGen())))
                ++look.broken_links;
        }
    }
    return look;
}

QString field(const QString& code)
{
    return QStringLiteral("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
                          "<w:r><w:instrText xml:space=\"preserve\"> %1 </w:instrText></w:r>"
                          "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>1</w:t></w:r>"
                          "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>")
        .arg(code);
}

QString heading(int level, const QString& text)
{
    return QStringLiteral("<w:p><w:pPr><w:outlineLvl w:val=\"%1\"/></w:pPr>%2</w:p>").arg(level).arg(fixture::run(text));
}

} // namespace

class TestPdfOutput : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void formats_data();
    void formats();
    void pairsStayPairs_data();
    void pairsStayPairs();
    void existingPdfIsNeverReplaced();
    void stopDuringConversion();
    void stopDuringMergedConversion_data();
    void stopDuringMergedConversion();
    void failingDocument();
    void hungConversionIsEnded();
    void missingConverter();
    void twoHundredRowsFilled();
    void batchedPdfsMatchRowsAlone_data();
    void batchedPdfsMatchRowsAlone();
    void cutNeedsThePagesItNames();
    void oneProcessPerUsableProcessor();

private:
    QTemporaryDir m_temp; // the system temporary folder for this test: whatever is left there is a leak
    // PATH as it was at the start, kept so that cleanup can undo what a test set.
    QByteArray m_path;
};

void TestPdfOutput::initTestCase()
{
    QVERIFY(m_temp.isValid());
#ifdef Q_OS_WIN
    qputenv("TMP", QDir::toNativeSeparators(m_temp.path()).toLocal8Bit());
    qputenv("TEMP", QDir::toNativeSeparators(m_temp.path()).toLocal8Bit());
    SKIP_WITHOUT(pdf_output_missing);
#else
    qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
#endif
    QCOMPARE(QDir::tempPath(), m_temp.path());
    QVERIFY2(pdf_output_available(), "LibreOffice is needed for these tests");
    m_path = qgetenv("PATH");
}

// Runs after every test and every data row, also after a failed one.
void TestPdfOutput::cleanup()
{
    // Restored first, since a failing check below returns at once and would leave the next test
    // with the replaced PATH.
    qputenv("PATH", m_path);
    // The workers and converters are locals of the tests and are gone by now, so a child still
    // running was left behind by one of them.
    QVERIFY(office_children().isEmpty());
    QCOMPARE(files_in(m_temp.path()).filter(QStringLiteral("rowquill-pdf")), QStringList());
}

// The files are listed in name order and the log in row order, which is why 张三_1 comes last in the
// log but not among the files.
void TestPdfOutput::formats_data()
{
    QTest::addColumn<OutputFormat>("format");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("logged");
    QTest::addColumn<QString>("summary");
    QTest::newRow("pdf") << OutputFormat::Pdf
                         << QStringList {QStringLiteral("张三.pdf"), QStringLiteral("张三_1.pdf"),
                                QStringLiteral("李四.pdf")}
                         << QStringList {QStringLiteral("已生成: 张三.pdf"), QStringLiteral("已生成: 李四.pdf"),
                                QStringLiteral("已生成: 张三_1.pdf")}
                         << QStringLiteral("生成完成! 成功 3 个（其中 1 个文件因重名加了序号）");
    // Each file of a pair counts.
    QTest::newRow("both") << OutputFormat::Both
                          << QStringList {QStringLiteral("张三.docx"), QStringLiteral("张三.pdf"),
                                 QStringLiteral("张三_1.docx"), QStringLiteral("张三_1.pdf"),
                                 QStringLiteral("李四.docx"), QStringLiteral("李四.pdf")}
                          << QStringList {QStringLiteral("已生成: 张三.docx"), QStringLiteral("已生成: 张三.pdf"),
                                 QStringLiteral("已生成: 李四.docx"), QStringLiteral("已生成: 李四.pdf"),
                                 QStringLiteral("已生成: 张三_1.docx"), QStringLiteral("已生成: 张三_1.pdf")}
                          << QStringLiteral("生成完成! 成功 3 个（其中 2 个文件因重名加了序号）");
}

void TestPdfOutput::formats()
{
    QFETCH(OutputFormat, format);
    QFETCH(QStringList, files);
    QFETCH(QStringList, logged);
    QFETCH(QString, summary);
    QTemporaryDir source;
    QTemporaryDir output;
    // The first and third rows share a name but differ in department, so a PDF swapped between
    // them is noticed by its text.
    GenerateWorker worker(fixture::write_template(source, QStringLiteral("[姓名]在[部门]")), kHeaders,
        table_of({{QStringLiteral("张三"), QStringLiteral("甲部")}, {QStringLiteral("李四"), QStringLiteral("乙部")},
            {QStringLiteral("张三"), QStringLiteral("丙部")}}),
        output.path(), NamingRule::Column, QStringLiteral("姓名"));
    worker.set_output_format(format);
    const WorkerRun run = run_worker(worker);
    QCOMPARE(files_in(output.path()), files);
    // The first log line is skipped, and only as many lines are compared as there are files, so
    // the closing lines stay out.
    QCOMPARE(run.log.mid(1, logged.size()), logged);
    QCOMPARE(run.log.last(), summary);
    // Progress counts rows, not files: the pair format makes six files and still reports three
    // steps.
    QCOMPARE(run.progress, (QList<QPair<int, int>> {{1, 3}, {2, 3}, {3, 3}}));
    QVERIFY(run.success);
    // Each PDF is its own row's, in row order even where names repeat.
    QCOMPARE(pdf_pages(output.filePath(QStringLiteral("张三.pdf"))), QStringList {QStringLiteral("张三在甲部")});
    QCOMPARE(pdf_pages(output.filePath(QStringLiteral("李四.pdf"))), QStringList {QStringLiteral("李四在乙部")});
    QCOMPARE(pdf_pages(output.filePath(QStringLiteral("张三_1.pdf"))), QStringList {QStringLiteral("张三在丙部")});
}

void TestPdfOutput::pairsStayPairs_data()
{
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QStringList>("pairs"); // the stems the two rows are written under
    // Either half of a pair already there moves both new files on to the next free counter.
    QTest::newRow("pdf there") << QStringLiteral("张三.pdf")
                               << QStringList {QStringLiteral("张三_1"), QStringLiteral("张三_2")};
    QTest::newRow("docx there") << QStringLiteral("张三.docx")
                                << QStringList {QStringLiteral("张三_1"), QStringLiteral("张三_2")};
    // The first row finds its plain name free. The second would take _1, but the PDF there blocks
    // it for the DOCX as well, so both move on to _2.
    QTest::newRow("a later pdf there") << QStringLiteral("张三_1.pdf")
                                       << QStringList {QStringLiteral("张三"), QStringLiteral("张三_2")};
}

// A pair must share one stem even if only one of its two names is taken. The existing file holds
// the bytes "mine", which makes any overwriting visible.
void TestPdfOutput::pairsStayPairs()
{
    QFETCH(QString, existing);
    QFETCH(QStringList, pairs);
    QTemporaryDir source;
    QTemporaryDir output;
    QVERIFY(!fixture::write_file(output, existing, "mine").isEmpty());
    const QStringList values = {QStringLiteral("一"), QStringLiteral("二")};
    GenerateWorker worker(fixture::write_template(source, QStringLiteral("[姓名]，[部门]")), kHeaders,
        table_of({{QStringLiteral("张三"), values[0]}, {QStringLiteral("张三"), values[1]}}), output.path(),
        NamingRule::Column, QStringLiteral("姓名"));
    worker.set_output_format(OutputFormat::Both);
    const WorkerRun run = run_worker(worker);
    QVERIFY(run.success);
    QStringList expected = {existing};
    for (const QString& stem : pairs)
        expected << stem + QStringLiteral(".docx") << stem + QStringLiteral(".pdf");
    // Sorted to match the name order that files_in returns.
    expected.sort();
    QCOMPARE(files_in(output.path()), expected);
    QCOMPARE(fixture::read_file(output.filePath(existing)), QByteArray("mine"));
    // The log names each pair as written; every numbered file counts.
    QStringList logged;
    int numbered = 0;
    for (const QString& stem : pairs) {
        logged << QStringLiteral("已生成: %1.docx").arg(stem) << QStringLiteral("已生成: %1.pdf").arg(stem);
        // The plain stem carries no counter and adds nothing, while a numbered pair adds both its
        // files: two numbered pairs make 4, one plain and one numbered make 2.
        numbered += stem == QStringLiteral("张三") ? 0 : 2;
    }
    QCOMPARE(run.log.mid(1, logged.size()), logged);
    QCOMPARE(run.message, QStringLiteral("生成完成! 成功 2 个（其中 %1 个文件因重名加了序号）").arg(numbered));
    // Both files of a pair hold the same row.
    for (int row = 0; row < 2; ++row) {
        const QByteArray docx = fixture::read_file(output.filePath(pairs[row] + QStringLiteral(".docx")));
        QVERIFY(fixture::entry(docx, QStringLiteral("word/document.xml")).contains(values[row].toUtf8()));
        // The second column differs between the rows, so this catches a DOCX and a PDF that share
        // a stem but come from different rows.
        QCOMPARE(pdf_pages(output.filePath(pairs[row] + QStringLiteral(".pdf"))),
            QStringList {QStringLiteral("张三，") + values[row]});
    }
}

void TestPdfOutput::existingPdfIsNeverReplaced()
{
    QTemporaryDir source;
    QTemporaryDir output;
    QVERIFY(!fixture::write_file(output, QStringLiteral("张三.pdf"), "mine").isEmpty());
    QVERIFY(QDir().mkpath(output.filePath(QStringLiteral("李四.pdf")))); // a folder blocks the name too
    GenerateWorker worker(fixture::write_template(source, QStringLiteral("[姓名]")), kHeaders,
        table_of({{QStringLiteral("张三")}, {QStringLiteral("李四")}}), output.path(), NamingRule::Column,
        QStringLiteral("姓名"));
    worker.set_output_format(OutputFormat::Pdf);
    const WorkerRun run = run_worker(worker);
    QVERIFY(run.success);
    // Exactly four entries: the two that were there and one numbered PDF for each row. Any partial
    // file would show up here as well.
    QCOMPARE(files_in(output.path()),
        (QStringList {QStringLiteral("张三.pdf"), QStringLiteral("张三_1.pdf"), QStringLiteral("李四.pdf"),
            QStringLiteral("李四_1.pdf")}));
    QCOMPARE(fixture::read_file(output.filePath(QStringLiteral("张三.pdf"))), QByteArray("mine"));
    // The blocking folder must still be a folder, neither removed nor replaced by the PDF.
    QVERIFY(QFileInfo(output.filePath(QStringLiteral("李四.pdf"))).isDir());
    QCOMPARE(pdf_pages(output.filePath(QStringLiteral("李四_1.pdf"))), QStringList {QStringLiteral("李四")});
}

void TestPdfOutput::stopDuringConversion()
{
    QTemporaryDir source;
    QTemporaryDir output;
    GenerateWorker worker(fixture::write_template(source, QStringLiteral("[姓名]")), kHeaders, table_of(staff(200)),
        output.path(), NamingRule::Column, QStringLiteral("姓名"));
    worker.set_output_format(OutputFormat::Pdf);
    worker.set_pdf_settings({2, 120000});
    QSet<qint64> running;
    // On the worker thread, as the first PDF is written: the converters are busy with the next ones.
    connect(
        &worker, &GenerateWorker::progress_signal, &worker,
        [&](int current, int) {
            if (current == 1) {
                running = office_children();
                worker.stop();
            }
        },
        Qt::DirectConnection);
    const WorkerRun run = run_worker(worker);
    QVERIFY(!run.success);
    QCOMPARE(run.message, QStringLiteral("用户停止了生成"));
    QCOMPARE(run.log.last(), QStringLiteral("生成已停止"));
    // The documents in flight were finished and counted, no more were begun:
    // the batches of at most 20 rows converted when the stop came (one per
    // process), and each process's current one.
    QVERIFY2(run.progress.last().first <= 80, qPrintable(QString::number(run.progress.last().first)));
    QCOMPARE(files_in(output.path()).size(), run.progress.last().first);
    QCOMPARE(run.log.filter(QStringLiteral("已生成")).size(), run.progress.last().first);
    QCOMPARE(running.size(), 2);
    for (const qint64 pid : running)
        QVERIFY2(!process_exists(pid), qPrintable(QString::number(pid)));
}

void TestPdfOutput::stopDuringMergedConversion_data()
{
    QTest::addColumn<OutputFormat>("format");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("pdf") << OutputFormat::Pdf << QStringList();
    // The merged DOCX is written before its conversion starts and is kept when the conversion is
    // stopped. With PDF alone nothing remains.
    QTest::newRow("both") << OutputFormat::Both << QStringList {QStringLiteral("通知_合并.docx")};
}

void TestPdfOutput::stopDuringMergedConversion()
{
#ifdef Q_OS_WIN
    QSKIP("The office that never answers is a shell script: Linux");
#endif
    QFETCH(OutputFormat, format);
    QFETCH(QStringList, files);
    // An office that starts and never converts anything: how the conversion
    // of a merge of thousands of rows looks for a long time. It waits inside
    // the shell itself, so its process is the one to end.
    QTemporaryDir office;
    const QString launcher = fixture::write_file(office, QStringLiteral("soffice"), "#!/bin/sh\n");
    const QString program = fixture::write_file(office, QStringLiteral("soffice.bin"),
        "#!/bin/sh\n/usr/bin/mkfifo \"$TMPDIR/never\" 2>/dev/null; read -r line < \"$TMPDIR/never\"\n");
    for (const QString& path : {launcher, program})
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("PATH", QFile::encodeName(office.path()));

    QTemporaryDir source;
    QTemporaryDir output;
    GenerateWorker worker(fixture::write_template(source, QStringLiteral("[姓名]")), kHeaders, table_of(staff(3)),
        output.path(), NamingRule::Column, QStringLiteral("姓名"));
    worker.set_output_format(format);
    worker.set_merge(true);
    QSignalSpy log(&worker, &GenerateWorker::log_signal);
    QSignalSpy finished(&worker, &GenerateWorker::finished_signal);
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(!office_children().isEmpty(), 60000);
    const QSet<qint64> running = office_children();
    worker.stop();
    QVERIFY(worker.wait());

    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(1).toString(), QStringLiteral("用户停止了生成"));
    QCOMPARE(log.last().at(0).toString(), QStringLiteral("生成已停止"));
    QCOMPARE(files_in(output.path()), files);
    for (const qint64 pid : running)
        QVERIFY2(!process_exists(pid), qPrintable(QString::number(pid)));
}

// Drives the converter directly, without a worker, to show that one bad document fails alone: the
// jobs before and after it succeed in the same process.
void TestPdfOutput::failingDocument()
{
    const QByteArray good = fixture::make_docx(fixture::paragraph(fixture::run(QStringLiteral("一份文档"))));
    const std::unique_ptr<PdfConverter> converter = start_pdf_converter({1, 120000});
    // One process takes two jobs at a time, which is why the two submits below need no collecting
    // in between.
    QCOMPARE(converter->capacity(), 2);
    std::vector<PdfResult> results;
    // The count is the total gathered so far, not the number still to come, since results are kept
    // between calls. After two minutes it gives up without an error; the size check further down
    // catches that.
    const auto collect_until = [&](size_t count) {
        QElapsedTimer waited;
        waited.start();
        while (results.size() < count && waited.elapsed() < 120000) {
            for (PdfResult& result : converter->collect(100))
                results.push_back(std::move(result));
        }
    };
    // A good document goes first so that the process is up and its id can be compared at the end.
    converter->submit(6, good);
    collect_until(1);
    const std::vector<qint64> processes = converter->process_ids();
    QCOMPARE(processes.size(), size_t(1));

    converter->submit(7, "not a document");
    converter->submit(8, good);
    // Jobs stay in flight until they are collected; after collecting, the count is back to 0.
    QCOMPARE(converter->in_flight(), 2);
    collect_until(3);
    QCOMPARE(results.size(), size_t(3));
    QCOMPARE(converter->in_flight(), 0);
    // Results arrive in the order of submission, so the bad document is at index 1.
    QCOMPARE(results[1].job, 7);
    QVERIFY(results[1].pdf.isEmpty());
    QVERIFY2(results[1].error.startsWith(QStringLiteral("LibreOffice 无法打开该文档")), qPrintable(results[1].error));
    // Indexes 0 and 2 are the good documents, submitted as jobs 6 and 8.
    for (const size_t converted : {size_t(0), size_t(2)}) {
        QCOMPARE(results[converted].job, converted == 0 ? 6 : 8);
        QVERIFY(results[converted].error.isEmpty());
        QVERIFY(results[converted].pdf.startsWith("%PDF-"));
    }
    // The failure did not take the process down.
    QCOMPARE(converter->process_ids(), processes);
}

void TestPdfOutput::hungConversionIsEnded()
{
    QTemporaryDir source;
    QTemporaryDir output;
    GenerateWorker worker(fixture::write_template(source, QStringLiteral("[姓名]")), kHeaders, table_of(staff(2)),
        output.path(), NamingRule::Column, QStringLiteral("姓名"));
    worker.set_output_format(OutputFormat::Pdf);
    // No conversion finishes within a millisecond: each is taken for hung.
    worker.set_pdf_settings({1, 1});
    const WorkerRun run = run_worker(worker);
    // The run counts as successful even though no row could be converted: failed rows are reported
    // one by one and do not end the batch.
    QVERIFY(run.success);
    QCOMPARE(run.message, QStringLiteral("生成完成! 成功 0 个，失败 2 个"));
    // The limit of 1 millisecond is shown in seconds, hence 0.001. Each row reports its own
    // failure, in row order.
    QCOMPARE(run.log.mid(1, 2),
        (QStringList {QStringLiteral("第 1 行生成失败: LibreOffice 转换超时（超过 0.001 秒），已结束该转换"),
            QStringLiteral("第 2 行生成失败: LibreOffice 转换超时（超过 0.001 秒），已结束该转换")}));
    // Failed rows move the progress on as well, so it still reaches the total.
    QCOMPARE(run.progress, (QList<QPair<int, int>> {{1, 2}, {2, 2}}));
    QCOMPARE(files_in(output.path()), QStringList());
}

void TestPdfOutput::missingConverter()
{
#ifdef Q_OS_WIN
    QSKIP("Windows finds its converters in the registry, not on the PATH (test_office_choice covers it)");
#endif
    QTemporaryDir empty;
    qputenv("PATH", QFile::encodeName(empty.path()));
    QVERIFY(!pdf_output_available());
    const QString missing = QStringLiteral("输出 PDF 需要 LibreOffice，请先安装（sudo apt-get install libreoffice-writer）");
    QCOMPARE(pdf_output_missing_text(), missing);
    try {
        start_pdf_converter({});
        QFAIL("a converter started without LibreOffice");
    } catch (const EngineError& error) {
        QCOMPARE(error.kind(), ErrorKind::MissingComponent);
        QCOMPARE(error.message(), missing);
    }

    QTemporaryDir source;
    QTemporaryDir output;
    GenerateWorker worker(fixture::write_template(source, QStringLiteral("[姓名]")), kHeaders, table_of(staff(2)),
        output.path(), NamingRule::Column, QStringLiteral("姓名"));
    worker.set_output_format(OutputFormat::Both);
    const WorkerRun run = run_worker(worker);
    QVERIFY(!run.success);
    QCOMPARE(run.message, QStringLiteral("生成失败: ") + missing);
    QCOMPARE(files_in(output.path()), QStringList());
}

void TestPdfOutput::twoHundredRowsFilled()
{
    // The contract template: ten placeholders over two pages.
    const Rows rows = contract_rows(200);
    QTemporaryDir output;
    GenerateWorker worker(fixture::data_path(QStringLiteral("contract.docx")), kContractHeaders, table_of(rows), output.path(),
        NamingRule::Column, QStringLiteral("合同编号"));
    worker.set_output_format(OutputFormat::Pdf);
    const WorkerRun run = run_worker(worker);
    QCOMPARE(run.message, QStringLiteral("生成完成! 成功 200 个"));
    QCOMPARE(files_in(output.path()).size(), 200);
    for (const QStringList& row : rows) {
        const QStringList pages = pdf_pages(output.filePath(row[0] + QStringLiteral(".pdf")));
        QVERIFY2(pages.size() >= 2, qPrintable(row[0]));
        for (const QString& page : pages) {
            QVERIFY2(!page.contains(QRegularExpression(QStringLiteral("\\[[^\\]]*\\]"))), qPrintable(row[0] + page));
            QVERIFY2(!page.isEmpty(), qPrintable(row[0]));
        }
        const QString text = without_spaces(pages.join(QString()));
        for (const QString& value : row)
            QVERIFY2(text.contains(value), qPrintable(row[0] + QLatin1Char(' ') + value));
    }
}

void TestPdfOutput::batchedPdfsMatchRowsAlone_data()
{
    QTest::addColumn<QByteArray>("templateBytes");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<bool>("cut"); // whether the rows' PDFs come from one conversion
    QTest::addColumn<int>("failing"); // rows that cannot be filled, the batch going on without them

    using namespace fixture;
    const QString longText = QStringLiteral("这一段很长的说明文字会占满好几页纸。").repeated(260);
    const auto pageParts = [](bool count) {
        const QString footer = run(QStringLiteral("第 ")) + field(QStringLiteral("PAGE")) + run(QStringLiteral(" 页"))
            + (count ? run(QStringLiteral(" 共 ")) + field(QStringLiteral("NUMPAGES")) + run(QStringLiteral(" 页"))
                     : QString());
        return QList<StoryPart> {
            {QStringLiteral("rIdH1"), QStringLiteral("header"), paragraph(run(QStringLiteral("页眉 [姓名]")))},
            {QStringLiteral("rIdF1"), QStringLiteral("footer"), paragraph(footer)}};
    };
    const QString pagesBody = paragraph(run(QStringLiteral("[姓名]"))) + paragraph(run(QStringLiteral("[部门]")))
        + section({reference(QStringLiteral("header"), QStringLiteral("default"), QStringLiteral("rIdH1")),
            reference(QStringLiteral("footer"), QStringLiteral("default"), QStringLiteral("rIdF1"))});
    // One, three, one, two and one pages: copies start on even pages of the
    // batch too, where the layout adds a blank page for the page number.
    const Rows pagesVary = {{QStringLiteral("张三"), QStringLiteral("短")}, {QStringLiteral("李四"), longText},
        {QStringLiteral("王五"), QStringLiteral("短")}, {QStringLiteral("赵六"), longText.left(longText.size() / 2)},
        {QStringLiteral("孙七"), QStringLiteral("短")}};
    QTest::newRow("pages per row vary") << make_docx(pagesBody, pageParts(false)) << kHeaders << pagesVary << true << 0;
    // "共 N 页": each row's count, not the batch's.
    QTest::newRow("page count") << make_docx(pagesBody, pageParts(true)) << kHeaders << pagesVary << true << 0;
    QTest::newRow("contract") << read_file(data_path(QStringLiteral("contract.docx"))) << kContractHeaders
                              << contract_rows(4) << true << 0;
    QTest::newRow("footnotes")
        << make_docx(paragraph(run(QStringLiteral("[姓名]"))
                         + QStringLiteral("<w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr>"
                                          "<w:footnoteReference w:id=\"1\"/></w:r>"))
                         + paragraph(run(QStringLiteral("[部门]"))
                             + QStringLiteral("<w:r><w:footnoteReference w:id=\"2\"/></w:r>")),
               {{QStringLiteral("rIdN"), QStringLiteral("footnotes"),
                   note(QStringLiteral("footnote"), 1, paragraph(run(QStringLiteral("第一条脚注"))))
                       + note(QStringLiteral("footnote"), 2, paragraph(run(QStringLiteral("第二条脚注"))))}})
        << kHeaders << staff(4) << false << 0;
    // The outline of a copy that begins below a chapter: alone, it begins
    // at the top level.
    QTest::newRow("outline")
        << make_docx(heading(1, QStringLiteral("小节 [姓名]")) + heading(0, QStringLiteral("第一章 [部门]"))
            + heading(1, QStringLiteral("第一节")) + paragraph(run(QStringLiteral("正文")))
            + QStringLiteral("<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>") + heading(0, QStringLiteral("第二章")))
        << kHeaders << staff(3) << true << 0;
    QTest::newRow("first-page header")
        << read_file(data_path(QStringLiteral("thirdparty/poi__DiffFirstPageHeadFoot.docx"))) << kHeaders << staff(3)
        << true << 0;
    QTest::newRow("pictures")
        << with_sample_image(make_docx(paragraph(run(QStringLiteral("[姓名]")))
            + paragraph(picture(QStringLiteral("[照片]"), 1080000, 1440000))))
        << QStringList {QStringLiteral("姓名"), QStringLiteral("照片")}
        << Rows {{QStringLiteral("张三"), QStringLiteral("照片/张三.jpg")},
               {QStringLiteral("缺照片"), QStringLiteral("照片/没有.jpg")}, {QStringLiteral("王五"), QStringLiteral("照片/王五.png")},
               {QStringLiteral("无照片"), QString()}}
        << true << 1;
    // Two sections: each row is converted on its own, as before.
    QTest::newRow("two sections")
        << make_docx(paragraph(QStringLiteral("<w:pPr>%1</w:pPr>").arg(section({})) + run(QStringLiteral("[姓名]")))
            + paragraph(run(QStringLiteral("[部门]"))) + section({}))
        << kHeaders << staff(3) << false << 0;
}

void TestPdfOutput::batchedPdfsMatchRowsAlone()
{
    QFETCH(QByteArray, templateBytes);
    QFETCH(QStringList, headers);
    QFETCH(Rows, rows);
    QFETCH(bool, cut);
    QFETCH(int, failing);
    QTemporaryDir source;
    QTemporaryDir output;
    QTemporaryDir alone;
    GenerateWorker worker(fixture::write_file(source, QStringLiteral("模板.docx"), templateBytes), headers,
        table_of(rows), output.path(), NamingRule::Sequence, QString());
    worker.set_output_format(OutputFormat::Both);
    worker.set_picture_folder(QStringLiteral(ROWQUILL_EXAMPLES_DIR));
    worker.set_pdf_settings({2, 120000});
    const WorkerRun run = run_worker(worker);
    QCOMPARE(run.message,
        QStringLiteral("生成完成! 成功 %1 个").arg(rows.size() - failing)
            + (failing ? QStringLiteral("，失败 %1 个").arg(failing) : QString()));

    const QStringList documents = QDir(output.path()).entryList({QStringLiteral("*.docx")}, QDir::Files, QDir::Name);
    QCOMPARE(documents.size(), rows.size() - failing);
    QStringList paths;
    for (const QString& document : documents)
        paths << output.filePath(document);
    QVERIFY(convert_each_to_pdf(paths, alone.path()));
    for (const QString& document : documents) {
        const QString pdf = QFileInfo(document).completeBaseName() + QStringLiteral(".pdf");
        const PdfLook batched = look_at(output.filePath(pdf));
        const PdfLook single = look_at(alone.filePath(pdf));
        QVERIFY2(!single.pages.isEmpty(), qPrintable(pdf));
        QCOMPARE(batched.pages, single.pages);
        QCOMPARE(batched.outline, single.outline);
        QCOMPARE(batched.broken_links, 0);
        QCOMPARE(batched.cut, cut);
        // Its own title: the template's when it has one, else the file's name.
        QCOMPARE(batched.title, cut && single.title.isEmpty() ? QFileInfo(pdf).completeBaseName() : single.title);
    }
}

void TestPdfOutput::cutNeedsThePagesItNames()
{
    QTemporaryDir folder;
    const QString document = fixture::write_file(folder, QStringLiteral("三页.docx"),
        fixture::make_docx(fixture::paragraph(fixture::run(QStringLiteral("一")))
            + QStringLiteral("<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>") + fixture::paragraph(fixture::run(QStringLiteral("二")))
            + QStringLiteral("<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>") + fixture::paragraph(fixture::run(QStringLiteral("三")))));
    const QByteArray pdf = fixture::read_file(convert_to_pdf(document, folder.path()));
    QVERIFY(pdf.startsWith("%PDF-"));
    QString why;
    QVERIFY(!split_pdf(pdf, {{1, {}}, {1, {}}}, &why));
    QCOMPARE(why, QStringLiteral("PDF 有 3 页，各文档共 2 页"));
    QVERIFY(!split_pdf(pdf, {{3, {}}, {0, {}}}, &why));
    QVERIFY(!split_pdf("%PDF-1.4 nothing else", {{1, {}}}, &why));
    QCOMPARE(why, QStringLiteral("无法读取该 PDF"));

    const std::optional<std::vector<QByteArray>> pieces = split_pdf(pdf, {{2, QStringLiteral("前两页")}, {1, {}}});
    QVERIFY(pieces);
    QCOMPARE(pieces->size(), std::size_t(2));
    const QString first = fixture::write_file(folder, QStringLiteral("1.pdf"), pieces->at(0));
    const QString second = fixture::write_file(folder, QStringLiteral("2.pdf"), pieces->at(1));
    QCOMPARE(pdf_pages(first), (QStringList {QStringLiteral("一"), QStringLiteral("二")}));
    QCOMPARE(pdf_pages(second), QStringList {QStringLiteral("三")});
    QCOMPARE(look_at(first).title, QStringLiteral("前两页"));
    QCOMPARE(look_at(second).title, QString());
}

void TestPdfOutput::oneProcessPerUsableProcessor()
{
    // As `taskset` or a container's CPU limit leaves it one processor of the machine's.
#ifndef Q_OS_LINUX
    QSKIP("Processor affinity limits only the LibreOffice pool, which Linux builds run");
#else
    cpu_set_t allowed;
    QCOMPARE(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    {
        QCOMPARE(sched_setaffinity(0, sizeof one, &one), 0);
        const auto restore = qScopeGuard([&] { sched_setaffinity(0, sizeof allowed, &allowed); });
        QCOMPARE(start_pdf_converter({0, 120000})->processes(), 1);
    }
    if (CPU_COUNT(&allowed) > 1)
        QVERIFY(start_pdf_converter({0, 120000})->processes() > 1);
#endif
}

QTEST_GUILESS_MAIN(TestPdfOutput)
#include "TestPdfOutput.moc"
