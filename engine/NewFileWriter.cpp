#include "NewFileWriter.h"

#include "EngineError.h"
#include "FileIo.h"
#include "NoReplaceMove.h"
#include "SystemErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryFile>

#include <limits>

namespace {

// Writes the bytes to a temporary file in `directory`, then moves it to
// candidate(0), candidate(1), ... until a name is free. Returns that path.
QString write_via_temporary(
    const QString& directory, const QByteArray& bytes, const std::function<QString(int)>& candidate, int attempts)
{
    // QTemporaryFile::close() keeps the file open (it only rewinds), and
    // Windows moves no open file: the file is closed by ending the object,
    // and from then on its removal is ours.
    QString temporaryPath;
    {
        QTemporaryFile temp(directory + QStringLiteral("/.rowquill-XXXXXX.tmp"));
        if (!temp.open()) {
            throw EngineError(ErrorKind::WriteFailed,
                QStringLiteral("无法在目录中创建文件: %1（%2）")
                    .arg(QDir::toNativeSeparators(directory), file_error_text(temp)));
        }
        // A write the disk cuts short reports no error; writing the rest then
        // fails at once and tells why (disk full, file too large).
        qint64 written = 0;
        while (written < bytes.size()) {
            const qint64 step = temp.write(bytes.constData() + written, bytes.size() - written);
            if (step <= 0)
                break;
            written += step;
        }
        if (written != bytes.size() || !temp.flush()) {
            const QString reason = file_error_text(temp);
            throw EngineError(ErrorKind::WriteFailed,
                QStringLiteral("写入文件失败: %1（%2）").arg(QDir::toNativeSeparators(candidate(0)), reason));
        }
        give_new_file_permissions(temp.handle());
        temp.setAutoRemove(false);
        temporaryPath = temp.fileName();
    }
    auto removeTemporary = qScopeGuard([&] { QFile::remove(temporaryPath); });

    for (int attempt = 0; attempt < attempts; ++attempt) {
        const QString target = candidate(attempt);
        const MoveResult move = move_without_replacing(to_native_path(temporaryPath), to_native_path(target));
        if (move.moved) {
            removeTemporary.dismiss();
            return target;
        }
        if (!move.target_exists) {
            throw EngineError(ErrorKind::WriteFailed,
                QStringLiteral("保存文件失败: %1（%2）")
                    .arg(QDir::toNativeSeparators(target), system_error_text(move.error_code)));
        }
    }
    throw EngineError(
        ErrorKind::WriteFailed, QStringLiteral("文件已存在，不会覆盖: %1").arg(QDir::toNativeSeparators(candidate(0))));
}

} // namespace

void write_new_file(const QString& path, const QByteArray& bytes)
{
    const QFileInfo target(path);
    write_via_temporary(
        target.absolutePath(), bytes, [&](int) { return target.absoluteFilePath(); }, 1);
}

QString write_first_free(
    const QString& directory, const std::function<QString(int attempt)>& file_name_for, const QByteArray& bytes)
{
    const QString folder = QDir(directory).absolutePath();
    return write_via_temporary(
        folder, bytes, [&](int attempt) { return folder + QLatin1Char('/') + file_name_for(attempt); },
        std::numeric_limits<int>::max());
}

std::optional<QString> new_file_refusal(const QString& directory)
{
    if (const int code = try_new_file(to_native_path(QDir(directory).absolutePath())))
        return short_error_text(code);
    return std::nullopt;
}

PendingFile::PendingFile(const QString& directory, const QByteArray& bytes, const QString& name)
    : m_directory(QDir(directory).absolutePath())
    , m_bytes(bytes)
{
    // Without unnamed files (or when this folder cannot have one) place()
    // takes the temporary-file path, which also says why a folder fails.
    m_file = open_unnamed_file(to_native_path(m_directory));
    if (m_file < 0)
        return;
    const int error = write_all(m_file, m_bytes.constData(), m_bytes.size());
    if (error != 0) {
        close_file(m_file);
        m_file = -1;
        throw EngineError(ErrorKind::WriteFailed,
            QStringLiteral("写入文件失败: %1（%2）")
                .arg(QDir::toNativeSeparators(m_directory + QLatin1Char('/') + name), system_error_text(error)));
    }
}

PendingFile::~PendingFile()
{
    if (m_file >= 0)
        close_file(m_file);
}

QString PendingFile::place(const std::function<QString(int attempt)>& file_name_for)
{
    if (m_file >= 0) {
        const int file = m_file;
        m_file = -1;
        for (int attempt = 0; attempt < std::numeric_limits<int>::max(); ++attempt) {
            const QString target = m_directory + QLatin1Char('/') + file_name_for(attempt);
            const MoveResult named = name_unnamed_file(file, to_native_path(target));
            if (named.moved) {
                close_file(file);
                return target;
            }
            if (!named.target_exists)
                break; // e.g. no /proc: written again the portable way
        }
        close_file(file);
    }
    return write_first_free(m_directory, file_name_for, m_bytes);
}
