#include "convert/DocConverter.h"

#include "EngineError.h"
#include "FileIo.h"
#include "convert/LibreOffice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

namespace {

// How long LibreOffice may take to start, to convert, and to end once killed.
constexpr int kStartLimitMs = 30000;
constexpr int kTimeLimitMs = 120000;
constexpr int kKillWaitMs = 5000;

QString soffice_path()
{
    static const QString path = libreoffice_launcher();
    return path;
}

} // namespace

namespace doc_converter {

bool available()
{
    return !soffice_path().isEmpty();
}

QString application_name()
{
    return QStringLiteral("LibreOffice");
}

QString install_hint()
{
    return QStringLiteral("LibreOffice 的文档转换功能（%1）").arg(libreoffice_install_hint());
}

void convert(const QString& doc_path, const QString& docx_path)
{
    if (!available())
        throw EngineError(ErrorKind::ConversionFailed, QStringLiteral("找不到 LibreOffice（soffice）"));
    const QFileInfo source(doc_path);
    if (!source.isFile())
        raise_missing_file(doc_path);

    // A throw-away profile, so a running LibreOffice or a damaged user profile
    // cannot interfere, and an output folder of our own next to the target.
    QTemporaryDir profile;
    QTemporaryDir output(QFileInfo(docx_path).absolutePath() + QStringLiteral("/convert-XXXXXX"));
    if (!profile.isValid() || !output.isValid())
        throw EngineError(ErrorKind::ConversionFailed, QStringLiteral("无法创建转换用的临时文件夹"));

    QProcess soffice;
    soffice.setProcessChannelMode(QProcess::MergedChannels);
    soffice.setProgram(soffice_path());
    // An absolute path never starts with "-", so it cannot be read as an option.
    soffice.setArguments({QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--nolockcheck"),
        QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile.path()).toString(),
        QStringLiteral("--convert-to"), QStringLiteral("docx:MS Word 2007 XML"), QStringLiteral("--outdir"),
        output.path(), source.absoluteFilePath()});
    soffice.start();
    if (!soffice.waitForStarted(kStartLimitMs)) {
        const QString program = QDir::toNativeSeparators(soffice.program());
        if (soffice.error() == QProcess::Timedout) {
            soffice.kill();
            soffice.waitForFinished(kKillWaitMs);
            throw EngineError(ErrorKind::ConversionFailed,
                QStringLiteral("LibreOffice 启动超时（超过 %1 秒）: %2").arg(kStartLimitMs / 1000).arg(program));
        }
        throw EngineError(ErrorKind::ConversionFailed,
            QStringLiteral("无法启动 LibreOffice（程序缺失或没有运行权限）: %1").arg(program));
    }
    if (!soffice.waitForFinished(kTimeLimitMs)) {
        soffice.kill();
        soffice.waitForFinished(kKillWaitMs);
        throw EngineError(
            ErrorKind::ConversionFailed, QStringLiteral("LibreOffice 转换超时（超过 %1 秒）").arg(kTimeLimitMs / 1000));
    }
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

} // namespace doc_converter
