// PDF output through a pool of headless LibreOffice processes. Starting
// LibreOffice costs about a second, so each process is started once per batch
// and converts a queue of documents: a small Basic macro, installed in the
// process's own throw-away profile, watches a queue folder of numbered files
// (NNNNNN.docx in, NNNNNN.pdf or NNNNNN.err out) and converts them in number
// order. A document of marked copies comes with NNNNNN.copies and leaves
// NNNNNN.pages beside its PDF: where the layout put each copy. Only ASCII
// names pass between the two sides, so no text encoding is involved, and the
// files appear under their final names in one rename.
#include "convert/OfficeConverters.h"

#include "EngineError.h"
#include "convert/LibreOffice.h"
#include "convert/PdfWorkFolder.h"
#include "convert/ProcessLifetime.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <deque>

namespace {

// The pause between two looks at the queue folders in collect(), so a finished document may be
// noticed about this much late.
constexpr int kPollMs = 20;
// Two documents per process: one converting and the next already waiting, so
// a process never idles while the batch hands it more.
constexpr int kJobsPerProcess = 2;
// A process that twice ends or stalls before converting anything is given up.
constexpr int kMaxFailedStarts = 2;

// The macro. Basic reads and writes file URLs; "ready" tells the pool it runs.
// ReadOnly keeps LibreOffice from making lock files, and the filter is named
// so a document is read as .docx or not at all.
const char kMacro[] = R"(REM Converts NNNNNN.docx in the queue folder to NNNNNN.pdf, in number order.
Sub Convert(queue As String, first As Long)
    Dim n As Long
    Dim job As String
    On Error Resume Next
    WriteText(queue & "/ready", "")
    n = first
    Do
        job = queue & "/" & Format(n, "000000")
        If FileExists(job & ".docx") Then
            ConvertOne(job)
            n = n + 1
        Else
            Wait 10
        End If
    Loop
End Sub

REM The job's files go first and its result comes last, under its final name
REM (NNNNNN.pdf or NNNNNN.err): once the result is there the job is done.
Sub ConvertOne(job As String)
    Dim reason As String
    On Error Resume Next
    reason = Export(job)
    Kill job & ".docx"
    Kill job & ".copies"
    If reason = "" Then
        Name job & ".part" As job & ".pdf"
    Else
        Kill job & ".part"
        WriteText(job & ".msg", reason)
        Name job & ".msg" As job & ".err"
    End If
End Sub

REM Writes NNNNNN.part from NNNNNN.docx. Returns nothing, or the stage that
REM failed and Basic's message on the next line.
Function Export(job As String) As String
    Dim doc As Object
    Dim stage As String
    Dim reason As String
    Dim marked As Boolean
    Dim loadArgs(3) As New com.sun.star.beans.PropertyValue
    Dim storeArgs(0) As New com.sun.star.beans.PropertyValue
    Dim batchArgs(1) As New com.sun.star.beans.PropertyValue
    Dim batchOptions(0) As New com.sun.star.beans.PropertyValue
    loadArgs(0).Name = "Hidden"
    loadArgs(0).Value = True
    loadArgs(1).Name = "ReadOnly"
    loadArgs(1).Value = True
    loadArgs(2).Name = "FilterName"
    loadArgs(2).Value = "MS Word 2007 XML"
    loadArgs(3).Name = "MacroExecutionMode"
    loadArgs(3).Value = com.sun.star.document.MacroExecMode.NEVER_EXECUTE
    storeArgs(0).Name = "FilterName"
    storeArgs(0).Value = "writer_pdf_Export"
    REM In a document of copies, the blank pages the layout adds where a copy's
    REM page number starts on the wrong side belong to no copy.
    batchOptions(0).Name = "IsSkipEmptyPages"
    batchOptions(0).Value = True
    batchArgs(0).Name = "FilterName"
    batchArgs(0).Value = "writer_pdf_Export"
    batchArgs(1).Name = "FilterData"
    batchArgs(1).Value = batchOptions()
    On Error Goto Failed
    stage = "open"
    doc = StarDesktop.loadComponentFromURL(job & ".docx", "_blank", 0, loadArgs())
    If IsNull(doc) Then
        Export = stage & Chr(10)
        Exit Function
    End If
    stage = "pages"
    marked = FileExists(job & ".copies")
    If marked Then WritePages(doc, job)
    stage = "export"
    If marked Then
        doc.storeToURL(job & ".part", batchArgs())
    Else
        doc.storeToURL(job & ".part", storeArgs())
    End If
    stage = "close"
    doc.close(True)
    Export = ""
    Exit Function
Failed:
    reason = stage & Chr(10) & Error$
    Resume Cleanup
Cleanup:
    On Error Resume Next
    If Not IsNull(doc) Then doc.close(True)
    Export = reason
End Function

REM NNNNNN.copies holds the marks' prefix, then the number of copies. Writes
REM NNNNNN.pages: the layout's page count, then a line per copy with the
REM pages of its start and end marks (0 for a mark not found). Writes nothing
REM when the layout cannot be asked.
Sub WritePages(doc As Object, job As String)
    Dim f As Integer
    Dim prefix As String
    Dim count As String
    Dim i As Long
    Dim marks As Object
    Dim cursor As Object
    Dim text As String
    On Error Goto Failed
    f = FreeFile
    Open job & ".copies" For Input As #f
    Line Input #f, prefix
    Line Input #f, count
    Close #f
    marks = doc.getBookmarks()
    cursor = doc.getCurrentController().getViewCursor()
    cursor.jumpToLastPage()
    text = CStr(cursor.getPage())
    For i = 1 To CLng(count)
        text = text & Chr(10) & CStr(MarkPage(marks, cursor, prefix & "S" & i)) & " " & CStr(MarkPage(marks, cursor, prefix & "E" & i))
    Next i
    WriteText(job & ".pages", text)
    Exit Sub
Failed:
End Sub

Function MarkPage(marks As Object, cursor As Object, name As String) As Long
    MarkPage = 0
    If marks.hasByName(name) Then
        cursor.gotoRange(marks.getByName(name).getAnchor(), False)
        MarkPage = cursor.getPage()
    End If
End Function

Sub WriteText(path As String, text As String)
    Dim f As Integer
    f = FreeFile
    Open path For Output As #f
    Print #f, text
    Close #f
End Sub
)";

// Serves as both script.xlc and dialog.xlc: each index names the one library, Standard, kept in
// the profile itself.
const char kLibraries[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE library:libraries PUBLIC "-//OpenOffice.org//DTD OfficeDocument 1.0//EN" "libraries.dtd">
<library:libraries xmlns:library="http://openoffice.org/2000/library" xmlns:xlink="http://www.w3.org/1999/xlink">
 <library:library library:name="Standard" library:link="false"/>
</library:libraries>
)";

// The element name has to match the module name in macro_module(), the file Rowquill.xba and the
// macro address built in start(); renaming one alone leaves the macro unfound.
const char kScriptLibrary[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE library:library PUBLIC "-//OpenOffice.org//DTD OfficeDocument 1.0//EN" "library.dtd">
<library:library xmlns:library="http://openoffice.org/2000/library" library:name="Standard" library:readonly="false" library:passwordprotected="false">
 <library:element library:name="Rowquill"/>
</library:library>
)";

const char kDialogLibrary[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE library:library PUBLIC "-//OpenOffice.org//DTD OfficeDocument 1.0//EN" "library.dtd">
<library:library xmlns:library="http://openoffice.org/2000/library" library:name="Standard" library:readonly="false" library:passwordprotected="false"/>
)";

// Basic joins strings with "&", which is not allowed bare in XML, so the source is escaped: queue
// & "/ready" is stored as queue &amp; &quot;/ready&quot; and read back unchanged.
QByteArray macro_module()
{
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE script:module PUBLIC \"-//OpenOffice.org//DTD OfficeDocument 1.0//EN\" "
                             "\"module.dtd\">\n<script:module xmlns:script=\"http://openoffice.org/2000/script\" "
                             "script:name=\"Rowquill\" script:language=\"StarBasic\">")
        + QString::fromLatin1(kMacro).toHtmlEscaped().toUtf8() + QByteArrayLiteral("</script:module>\n");
}

// QFile buffers what it is given, so a full disk may show only at the flush; its result counts as
// much as that of the write.
bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size()
        && file.flush();
}

QString office_said(const QByteArray& text)
{
    return QString::fromUtf8(text).trimmed();
}

// What the macro left in NNNNNN.err: the stage it was at, then Basic's message.
QString failure_text(const QByteArray& contents)
{
    const QString text = office_said(contents);
    const int lineEnd = text.indexOf(QLatin1Char('\n'));
    const QString stage = lineEnd < 0 ? text : text.left(lineEnd).trimmed();
    const QString said = lineEnd < 0 ? QString() : text.mid(lineEnd + 1).trimmed();
    QString failure;
    if (stage == QLatin1String("open"))
        failure = QStringLiteral("LibreOffice 无法打开该文档");
    else if (stage == QLatin1String("export") || stage == QLatin1String("pages"))
        failure = QStringLiteral("LibreOffice 导出 PDF 失败");
    else
        failure = QStringLiteral("LibreOffice 转换失败");
    return said.isEmpty() ? failure : failure + QStringLiteral("（") + said + QStringLiteral("）");
}

struct Job {
    int number = 0; // the file number in the process's queue folder
    int id = 0; // the caller's job number
    int copies = 0; // marked copies in the document, or 0
    int time_limit_ms = 0;
};

// Each copy's pages in the PDF, from what the macro left in NNNNNN.pages: the
// layout's pages, then each copy's first and last (the last copy's last is
// the layout's where its end is not marked). Pages the layout puts between
// one copy's last and the next one's first are the blank ones it adds for a
// page number starting again on the wrong side, which the PDF leaves out.
// Empty when the marks do not say where every copy is.
std::vector<int> copy_pages(const QByteArray& text, int copies)
{
    const QList<QByteArray> lines = text.trimmed().split('\n');
    if (copies <= 0 || lines.size() != copies + 1)
        return {};
    bool ok = false;
    const int layoutPages = lines.front().trimmed().toInt(&ok);
    if (!ok)
        return {};
    std::vector<int> pages;
    int previousEnd = 0;
    for (int copy = 0; copy < copies; ++copy) {
        const QList<QByteArray> marks = lines[copy + 1].simplified().split(' ');
        bool startOk = false;
        bool endOk = false;
        const int start = marks.value(0).toInt(&startOk);
        int end = marks.value(1).toInt(&endOk);
        if (copy + 1 == copies && (!endOk || end <= 0)) {
            end = layoutPages;
            endOk = true;
        }
        if (!startOk || !endOk || start <= previousEnd || end < start || end > layoutPages
            || (copy == 0 && start != 1))
            return {};
        pages.push_back(end - start + 1);
        previousEnd = end;
    }
    return pages;
}

// One LibreOffice process with its own profile and queue folder.
struct Slot {
    QString profile;
    QString queue;
    QString temp; // its TMPDIR (TMP and TEMP on Windows), so even a killed process leaves nothing outside ours
    std::unique_ptr<OfficeProcess> process;
    std::deque<Job> jobs; // handed over and not finished, in number order
    int next_number = 1;
    bool ready = false; // its macro runs
    QElapsedTimer clock; // since it started, became ready, finished a job or got one while idle
    int failed_starts = 0;
    QString given_up; // why this process is no longer used

    // Number 7 with "docx" gives "<queue>/000007.docx". The six digits must agree with Format(n,
    // "000000") in the macro, or neither side finds the other's files.
    QString job_file(int number, const char* extension) const
    {
        return QStringLiteral("%1/%2.%3")
            .arg(queue)
            .arg(number, 6, 10, QLatin1Char('0'))
            .arg(QLatin1String(extension));
    }
};

class LibreOfficePool final : public PdfConverter {
public:
    LibreOfficePool(const QString& office, const PdfSettings& settings)
        : m_office(office)
        , m_time_limit_ms(settings.time_limit_ms)
        , m_folder(pdf_work_folder_template(QDir::tempPath()))
    {
        if (!m_folder.isValid())
            throw EngineError(ErrorKind::WriteFailed, QStringLiteral("无法创建转换用的临时文件夹"));
        const int wanted = settings.processes > 0 ? settings.processes : usable_processors();
        m_slots.resize(static_cast<size_t>(std::clamp(wanted, 1, kMaxPdfProcesses)));
        for (size_t i = 0; i < m_slots.size(); ++i) {
            Slot& slot = m_slots[i];
            const QString root = m_folder.path() + QStringLiteral("/%1").arg(i + 1);
            slot.profile = root + QStringLiteral("/profile");
            slot.queue = root + QStringLiteral("/queue");
            slot.temp = root + QStringLiteral("/temp");
            if (!QDir().mkpath(slot.queue) || !QDir().mkpath(slot.temp) || !install_macro(slot))
                throw EngineError(ErrorKind::WriteFailed, QStringLiteral("无法创建转换用的临时文件夹"));
            start(slot);
        }
    }

    // The processes end here, before the members are destroyed; m_folder then removes profiles,
    // queues and temporary files that nothing is using any more. Jobs not yet collected are
    // dropped.
    ~LibreOfficePool() override
    {
        for (Slot& slot : m_slots)
            end_process(slot);
    }

    int capacity() const override { return static_cast<int>(m_slots.size()) * kJobsPerProcess; }
    int in_flight() const override { return m_in_flight; }
    bool tells_copy_pages() const override { return true; }
    int processes() const override { return static_cast<int>(m_slots.size()); }

    void submit(int job, const QByteArray& docx, const CopyMarks& marks) override
    {
        ++m_in_flight;
        Slot* slot = nullptr;
        for (Slot& candidate : m_slots) {
            if (candidate.given_up.isEmpty() && (!slot || candidate.jobs.size() < slot->jobs.size()))
                slot = &candidate;
        }
        if (!slot) {
            m_finished.push_back({job, {}, m_slots.front().given_up, {}});
            return;
        }
        const int number = slot->next_number++;
        const int copies = marks.prefix.isEmpty() ? 0 : std::max(marks.copies, 0);
        // Written under a name the macro ignores, then renamed: it never sees half a document.
        const QString partial = slot->job_file(number, "tmp");
        const bool written = (copies == 0
                                 || write_file(slot->job_file(number, "copies"),
                                     marks.prefix.toLatin1() + '\n' + QByteArray::number(copies) + '\n'))
            && write_file(partial, docx) && QFile::rename(partial, slot->job_file(number, "docx"));
        if (!written) {
            QFile::remove(partial);
            QFile::remove(slot->job_file(number, "copies"));
            m_finished.push_back({job, {}, QStringLiteral("无法写入转换用的临时文件"), {}});
            return;
        }
        if (slot->jobs.empty() && slot->ready)
            slot->clock.restart();
        slot->jobs.push_back(
            {number, job, copies, copies > 0 ? batch_time_limit_ms(m_time_limit_ms, copies) : m_time_limit_ms});
    }

    std::vector<PdfResult> collect(int wait_ms) override
    {
        QElapsedTimer waited;
        waited.start();
        // The slots are polled before the time is checked, so a wait_ms of 0 still makes one full
        // round.
        for (;;) {
            for (Slot& slot : m_slots)
                poll(slot);
            if (!m_finished.empty() || waited.elapsed() >= wait_ms)
                break;
            QThread::msleep(kPollMs);
        }
        std::vector<PdfResult> finished;
        finished.swap(m_finished);
        // The only place the count goes down: a finished job takes up capacity until the caller
        // has collected it.
        m_in_flight -= static_cast<int>(finished.size());
        return finished;
    }

    std::vector<qint64> process_ids() const override
    {
        std::vector<qint64> ids;
        for (const Slot& slot : m_slots) {
            if (slot.process && slot.process->state() != QProcess::NotRunning)
                ids.push_back(slot.process->processId());
        }
        return ids;
    }

private:
    // Also run again when the office asks for a restart after filling its profile; existing files
    // are simply overwritten.
    bool install_macro(const Slot& slot) const
    {
        const QString basic = slot.profile + QStringLiteral("/user/basic");
        return QDir().mkpath(basic + QStringLiteral("/Standard"))
            && write_file(basic + QStringLiteral("/script.xlc"), kLibraries)
            && write_file(basic + QStringLiteral("/dialog.xlc"), QByteArray(kLibraries))
            && write_file(basic + QStringLiteral("/Standard/script.xlb"), kScriptLibrary)
            && write_file(basic + QStringLiteral("/Standard/dialog.xlb"), kDialogLibrary)
            && write_file(basic + QStringLiteral("/Standard/Rowquill.xba"), macro_module());
    }

    void start(Slot& slot)
    {
        QFile::remove(slot.queue + QStringLiteral("/ready"));
        slot.ready = false;
        const int first = slot.jobs.empty() ? slot.next_number : slot.jobs.front().number;
        slot.process = std::make_unique<OfficeProcess>();
        OfficeProcess& process = *slot.process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), slot.temp);
#ifdef Q_OS_WIN
        // Where Windows' programs take their temporary folder from.
        const QString temp = QDir::toNativeSeparators(slot.temp);
        environment.insert(QStringLiteral("TMP"), temp);
        environment.insert(QStringLiteral("TEMP"), temp);
#endif
        process.setProcessEnvironment(environment);
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        slot.clock.start();
        const QString macro = QStringLiteral("macro:///Standard.Rowquill.Convert(\"%1\",%2)")
                                  .arg(office_file_url(slot.queue))
                                  .arg(first);
        if (!start_office(process, m_office, slot.profile, {macro})) {
            give_up(slot,
                QStringLiteral("无法启动 LibreOffice（程序缺失或没有运行权限）: %1")
                    .arg(QDir::toNativeSeparators(m_office)));
        }
    }

    // Ends the process by its id and waits for it, so its files can go.
    static void end_process(Slot& slot)
    {
        if (slot.process)
            end_office(*slot.process);
    }

    void finish_head(Slot& slot, QByteArray pdf, QString error)
    {
        const Job job = slot.jobs.front();
        slot.jobs.pop_front();
        std::vector<int> pages;
        if (job.copies > 0 && error.isEmpty()) {
            QFile layout(slot.job_file(job.number, "pages"));
            if (layout.open(QIODevice::ReadOnly))
                pages = copy_pages(layout.readAll(), job.copies);
        }
        for (const char* extension : {"docx", "copies", "part", "pages", "pdf", "err", "msg"})
            QFile::remove(slot.job_file(job.number, extension));
        m_finished.push_back({job.id, std::move(pdf), std::move(error), std::move(pages)});
        slot.clock.restart();
    }

    // The process ends first so that it cannot write while its files are removed. Every queued job
    // still yields a result, which keeps the in-flight count right, and a non-empty given_up keeps
    // submit() and poll() away from the slot.
    void give_up(Slot& slot, const QString& why)
    {
        end_process(slot);
        slot.given_up = why;
        while (!slot.jobs.empty())
            finish_head(slot, {}, why);
    }

    // An empty failed_start means a document was to blame, and is not counted. Otherwise the first
    // failure leads to a new start and the second gives the slot up, unless a result in between
    // reset the count.
    void restart_after(Slot& slot, const QString& failed_start)
    {
        if (!failed_start.isEmpty() && ++slot.failed_starts >= kMaxFailedStarts) {
            give_up(slot, failed_start);
            return;
        }
        start(slot);
    }

    // Results are taken from the front and the loop stops at the first job without one, since the
    // macro works in number order. A file under its final name is complete, so its existence is
    // enough.
    void take_results(Slot& slot)
    {
        while (!slot.jobs.empty()) {
            const int number = slot.jobs.front().number;
            QFile pdf(slot.job_file(number, "pdf"));
            QFile err(slot.job_file(number, "err"));
            if (pdf.exists()) {
                if (pdf.open(QIODevice::ReadOnly)) {
                    finish_head(slot, pdf.readAll(), {});
                } else {
                    finish_head(slot, {}, QStringLiteral("无法读取转换结果"));
                }
            } else if (err.exists()) {
                // An .err file that cannot be opened counts as empty and gives the general failure
                // text.
                finish_head(slot, {}, failure_text(err.open(QIODevice::ReadOnly) ? err.readAll() : QByteArray()));
            } else {
                break;
            }
            // Any result, even a failed document, proves that the office and its macro work.
            slot.failed_starts = 0;
        }
    }

    void poll(Slot& slot)
    {
        if (!slot.given_up.isEmpty())
            return;
        take_results(slot);
        if (!slot.ready && QFileInfo::exists(slot.queue + QStringLiteral("/ready"))) {
            slot.ready = true;
            slot.clock.restart();
        }
        QProcess& process = *slot.process;
        if (process.state() == QProcess::NotRunning || process.waitForFinished(0)) {
            take_results(slot); // what it finished just before it ended
            if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == kOfficeRestartRequested) {
                if (install_macro(slot))
                    start(slot);
                else
                    give_up(slot, QStringLiteral("无法准备 LibreOffice 的临时配置"));
                return;
            }
            const QString ended = process.exitStatus() == QProcess::CrashExit
                ? QStringLiteral("LibreOffice 意外退出")
                : QStringLiteral("LibreOffice 意外退出（退出码 %1）").arg(process.exitCode());
            if (slot.ready && !slot.jobs.empty()) {
                finish_head(slot, {}, ended); // the document it was converting took it down
                restart_after(slot, {});
            } else {
                restart_after(slot, ended);
            }
        } else if (!slot.ready && slot.clock.elapsed() > kOfficeStartLimitMs) {
            end_process(slot);
            restart_after(slot, QStringLiteral("LibreOffice 启动超时（超过 %1 秒）").arg(kOfficeStartLimitMs / 1000));
        } else if (slot.ready && !slot.jobs.empty() && slot.clock.elapsed() > slot.jobs.front().time_limit_ms) {
            end_process(slot);
            finish_head(slot, {},
                QStringLiteral("LibreOffice 转换超时（超过 %1 秒），已结束该转换")
                    .arg(slot.jobs.front().time_limit_ms / 1000.0));
            start(slot);
        }
    }

    const QString m_office;
    const int m_time_limit_ms;
    // Declared before m_slots and so destroyed after it: the folder outlives the process objects
    // that use it.
    QTemporaryDir m_folder;
    std::vector<Slot> m_slots;
    std::vector<PdfResult> m_finished;
    // Submitted and not yet returned by collect(), including the results waiting in m_finished.
    int m_in_flight = 0;
};

} // namespace

std::unique_ptr<PdfConverter> start_libreoffice_pdf_converter(const QString& program, const PdfSettings& settings)
{
    return std::make_unique<LibreOfficePool>(program, settings);
}
