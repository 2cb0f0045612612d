// PDF output through one hidden Microsoft Word (or WPS Office) per batch: it
// converts one document at a time, so the documents are exported as they are
// handed over.
#include "convert/OfficeConverters.h"

#include "EngineError.h"
#include "convert/PdfWorkFolder.h"
#include "convert/WordAutomation_win.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

class WordPdfConverter final : public PdfConverter {
public:
    WordPdfConverter(const QString& prog_id, const QString& name)
        : m_name(name)
        , m_folder(pdf_work_folder_template(QDir::tempPath()))
        , m_word(prog_id.toStdWString())
    {
        if (!m_folder.isValid())
            throw EngineError(ErrorKind::WriteFailed, QStringLiteral("无法创建转换用的临时文件夹"));
        std::wstring error;
        if (!m_word.start(&error))
            throw EngineError(ErrorKind::ConversionFailed,
                QStringLiteral("无法启动 %1: %2").arg(m_name, QString::fromStdWString(error)));
    }

    int capacity() const override { return 1; }
    int in_flight() const override { return static_cast<int>(m_finished.size()); }
    bool tells_copy_pages() const override { return false; }
    int processes() const override { return 1; }

    void submit(int job, const QByteArray& docx, const CopyMarks&) override
    {
        const QString docxPath = m_folder.filePath(QStringLiteral("%1.docx").arg(job));
        const QString pdfPath = m_folder.filePath(QStringLiteral("%1.pdf").arg(job));
        PdfResult result;
        result.job = job;
        QFile input(docxPath);
        std::wstring error;
        if (!input.open(QIODevice::WriteOnly) || input.write(docx) != docx.size() || !input.flush()) {
            result.error = QStringLiteral("无法写入转换用的临时文件");
        } else {
            input.close();
            if (m_word.export_pdf(QDir::toNativeSeparators(docxPath).toStdWString(),
                    QDir::toNativeSeparators(pdfPath).toStdWString(), &error)) {
                QFile output(pdfPath);
                if (output.open(QIODevice::ReadOnly))
                    result.pdf = output.readAll();
                else
                    result.error = QStringLiteral("无法读取转换结果");
            } else {
                result.error = QStringLiteral("%1 导出 PDF 失败（%2）").arg(m_name, QString::fromStdWString(error));
            }
        }
        QFile::remove(docxPath);
        QFile::remove(pdfPath);
        m_finished.push_back(std::move(result));
    }

    // There is nothing to wait for, so the argument is ignored. The swap empties m_finished, which
    // hands each result out once.
    std::vector<PdfResult> collect(int) override
    {
        std::vector<PdfResult> finished;
        finished.swap(m_finished);
        return finished;
    }

    std::vector<qint64> process_ids() const override { return {}; }

private:
    const QString m_name;
    // Declared before m_word and therefore destroyed after it: Word quits before its folder is
    // deleted.
    QTemporaryDir m_folder;
    WordPdfSession m_word;
    std::vector<PdfResult> m_finished;
};

} // namespace

std::unique_ptr<PdfConverter> start_automation_pdf_converter(const QString& prog_id, const QString& name)
{
    return std::make_unique<WordPdfConverter>(prog_id, name);
}
