#include "convert/OfficeConverters.h"

#include "EngineError.h"
#include "FileIo.h"
#include "convert/ConversionLimits.h"
#include "convert/LibreOffice.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Runs the office with these arguments until it ends, once more when it asks
// to be started again after filling its new profile. Raises EngineError when
// it cannot start or runs past the time limit, which ends it.
void run_office(
    OfficeProcess& soffice, const QString& program, const QString& profile, const QStringList& arguments)
{
    // A restart of the office counts against the conversion's time.
    const QDeadlineTimer deadline(kConversionTimeLimitMs);
    for (int start = 0; start < 2; ++start) {
        if (!start_office(soffice, program, profile, arguments)) {
            const QString program = QDir::toNativeSeparators(soffice.program());
            if (soffice.error() == QProcess::Timedout) {
                end_office(soffice);
                throw EngineError(ErrorKind::ConversionFailed,
                    QStringLiteral("LibreOffice 启动超时（超过 %1 秒）: %2").arg(kOfficeStartLimitMs / 1000).arg(program));
            }
            throw EngineError(ErrorKind::ConversionFailed,
                QStringLiteral("无法启动 LibreOffice（程序缺失或没有运行权限）: %1").arg(program));
        }
        if (!soffice.waitForFinished(static_cast<int>(deadline.remainingTime()))) {
            end_office(soffice);
            throw EngineError(
                ErrorKind::ConversionFailed, QStringLiteral("LibreOffice 转换超时（超过 %1 秒）").arg(kConversionTimeLimitMs / 1000));
        }
        if (soffice.exitStatus() != QProcess::NormalExit || soffice.exitCode() != kOfficeRestartRequested)
            return;
    }
}

} // namespace

void libreoffice_convert_doc(const QString& program, const QString& doc_path, const QString& docx_path)
{
    const QFileInfo source(doc_path);
    if (!source.isFile())
        raise_missing_file(doc_path);

    // A throw-away profile, so a running LibreOffice or a damaged user profile
    // cannot interfere, and an output folder of our own next to the target.
    QTemporaryDir profile;
    QTemporaryDir output(QFileInfo(docx_path).absolutePath() + QStringLiteral("/convert-XXXXXX"));
    if (!profile.isValid() || !output.isValid())
        throw EngineError(ErrorKind::ConversionFailed, QStringLiteral("无法创建转换用的临时文件夹"));

    OfficeProcess soffice;
    soffice.setProcessChannelMode(QProcess::MergedChannels);
    // An absolute path never starts with "-", so it cannot be read as an
    // option; the office reads it as the system writes it.
    run_office(soffice, program, profile.path(),
        {QStringLiteral("--convert-to"), QStringLiteral("docx:MS Word 2007 XML"), QStringLiteral("--outdir"),
            QDir::toNativeSeparators(output.path()), QDir::toNativeSeparators(source.absoluteFilePath())});
    const QString said = QString::fromLocal8Bit(soffice.readAll()).trimmed();
    const QString converted = output.path() + QLatin1Char('/') + source.completeBaseName() + QStringLiteral(".docx");
    if (!QFileInfo(converted).isFile()) {
        throw EngineError(ErrorKind::ConversionFailed,
            said.isEmpty() ? QStringLiteral("LibreOffice 未能打开或转换该文件（退出码 %1）").arg(soffice.exitCode())
                           : QStringLiteral("LibreOffice: %1").arg(said));
    }
    if (QFileInfo::exists(docx_path) && !QFile::remove(docx_path))
        throw EngineError(ErrorKind::ConversionFailed,
            QStringLiteral("无法替换旧的转换文件: %1").arg(QDir::toNativeSeparators(docx_path)));
    if (!QFile::rename(converted, docx_path))
        throw EngineError(ErrorKind::ConversionFailed,
            QStringLiteral("无法保存转换结果: %1").arg(QDir::toNativeSeparators(docx_path)));
}
