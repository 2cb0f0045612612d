/*
 * Reads whole files and converts paths for system calls, reporting failures as EngineError with a
 * kind that callers can act on.
 */
#include "FileIo.h"

#include "EngineError.h"
#include "SystemErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QByteArray read_whole_file(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        raise_missing_file(path);
    // Tested separately so that the user is told about the folder instead of getting a general
    // read error.
    if (info.isDir()) {
        throw EngineError(
            ErrorKind::Unreadable, QStringLiteral("这是一个文件夹，不是文件: %1").arg(QDir::toNativeSeparators(path)));
    }
    QFile file(path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    // Covers both a failed open, where the file is not open, and a read that broke off.
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        throw EngineError(ErrorKind::Unreadable,
            QStringLiteral("无法读取文件: %1（%2）").arg(QDir::toNativeSeparators(path), file_error_text(file)));
    }
    return bytes;
}

void raise_missing_file(const QString& path)
{
    throw EngineError(ErrorKind::NotFound, QStringLiteral("文件不存在: %1").arg(QDir::toNativeSeparators(path)));
}

NativePath to_native_path(const QString& path)
{
#ifdef Q_OS_WIN
    return QDir::toNativeSeparators(path).toStdWString();
#else
    return QFile::encodeName(path).toStdString();
#endif
}

