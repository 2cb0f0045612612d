/*
 * Writes documents so that a name in the output folder appears only once its content is complete,
 * and reads whole files into memory. Both writers go through write_via_temporary(), which fills a
 * temporary file in the target folder and then tries candidate names through
 * link_without_replacing(). They differ only in the names they offer: write_new_file() has a
 * single one, write_first_free() keeps counting up. Failures surface as EngineError.
 */
#include "AtomicFileWriter.h"

#include "EngineError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <functional>
#include <limits>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifndef Q_OS_WIN
// Temporary files are created owner-only; a finished document should get the
// permissions any new file of the user gets.
mode_t new_file_mode()
{
    static const mode_t mode = [] {
        // The mask can only be read by setting it, so it is set to zero and put straight back. The
        // static does this once per process. A mask of 022 gives 0666 & ~022 = 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}
#endif

// Gives the finished temporary file its final name without replacing anything
// that appeared there meanwhile. Returns an empty string on success.
QString link_without_replacing(const QString& from, const QString& to, bool* targetExists)
{
    *targetExists = false;
#ifdef Q_OS_WIN
    // Without MOVEFILE_REPLACE_EXISTING the move fails if the target exists, which is what
    // protects an existing file. MOVEFILE_WRITE_THROUGH makes the call return only after the move
    // has reached the disk.
    if (MoveFileExW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(from).utf16()),
            reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(to).utf16()), MOVEFILE_WRITE_THROUGH)) {
        return {};
    }
    // Fetched before anything else can overwrite the thread's last error.
    const DWORD code = GetLastError();
    *targetExists = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
    return QStringLiteral("系统错误 %1").arg(code);
#else
    const QByteArray fromNative = QFile::encodeName(from);
    const QByteArray toNative = QFile::encodeName(to);
    // link() creates the new name atomically and fails with EEXIST if it is taken, whereas
    // rename() would replace the file there. Afterwards both names refer to the same data, and the
    // temporary one is dropped.
    if (::link(fromNative.constData(), toNative.constData()) == 0) {
        ::unlink(fromNative.constData());
        return {};
    }
    // Saved at once, because later calls may change errno.
    const int code = errno;
    *targetExists = code == EEXIST;
    if (code == EPERM || code == ENOTSUP || code == EXDEV || code == EMLINK) {
        // File systems without hard links (FAT, some network shares): fall back
        // to a rename guarded by an existence test.
        if (QFileInfo::exists(to)) {
            *targetExists = true;
            // With targetExists set, the caller goes on to the next name instead of giving up.
            return QString::fromLocal8Bit(std::strerror(EEXIST));
        }
        if (::rename(fromNative.constData(), toNative.constData()) == 0)
            return {};
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    return QString::fromLocal8Bit(std::strerror(code));
#endif
}

// Writes the bytes to a temporary file in `directory`, then links it under
// candidate(0), candidate(1), ... until a name is free. Returns that path.
QString write_via_temporary(
    const QString& directory, const QByteArray& bytes, const std::function<QString(int)>& candidate, int attempts)
{
    // The temporary file has to be in the target's own folder: hard links and renames do not work
    // across file systems.
    QTemporaryFile temp(directory + QStringLiteral("/.rowquill-XXXXXX.tmp"));
    if (!temp.open()) {
        throw EngineError(QStringLiteral("无法在目录中创建文件: %1（%2）")
                              .arg(QDir::toNativeSeparators(directory), temp.errorString()));
    }
    // A short write or a failed flush, for instance on a full disk, is caught here, before the
    // file gets its final name. The exception destroys `temp`, which removes the partial file.
    if (temp.write(bytes) != bytes.size() || !temp.flush()) {
        const QString reason = temp.errorString();
        throw EngineError(QStringLiteral("写入文件失败: %1（%2）").arg(QDir::toNativeSeparators(candidate(0)), reason));
    }
#ifndef Q_OS_WIN
    ::fchmod(temp.handle(), new_file_mode());
#endif
    temp.close();

    // The bytes are written once; only the naming is repeated.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const QString target = candidate(attempt);
        bool targetExists = false;
        const QString error = link_without_replacing(temp.fileName(), target, &targetExists);
        if (error.isEmpty())
            return target; // the temporary name is gone; QTemporaryFile's removal is a no-op
        // Another name would not help against an error other than a taken name, so it ends the
        // search.
        if (!targetExists)
            throw EngineError(QStringLiteral("保存文件失败: %1（%2）").arg(QDir::toNativeSeparators(target), error));
    }
    throw EngineError(QStringLiteral("文件已存在，不会覆盖: %1").arg(QDir::toNativeSeparators(candidate(0))));
}

} // namespace

void write_new_file(const QString& path, const QByteArray& bytes)
{
    const QFileInfo target(path);
    // The one candidate ignores the attempt number, so a taken name is reported as an error
    // straight away.
    write_via_temporary(
        target.absolutePath(), bytes, [&](int) { return target.absoluteFilePath(); }, 1);
}

QString write_first_free(const QString& directory, const QString& file_name, const QByteArray& bytes)
{
    // "张三.docx" splits into "张三" and ".docx", so the names tried are 张三.docx, 张三_1.docx,
    // 张三_2.docx. Without a dot the counter goes at the end.
    const int dot = file_name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? file_name : file_name.left(dot);
    const QString extension = dot < 0 ? QString() : file_name.mid(dot);
    const QString folder = QDir(directory).absolutePath();
    return write_via_temporary(
        folder, bytes,
        [&](int counter) {
            return folder + QLatin1Char('/')
                + (counter == 0 ? file_name : stem + QLatin1Char('_') + QString::number(counter) + extension);
        },
        std::numeric_limits<int>::max());
}

QByteArray read_whole_file(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw EngineError(QStringLiteral("文件不存在: %1").arg(QDir::toNativeSeparators(path)));
    if (info.isDir())
        throw EngineError(QStringLiteral("这是一个文件夹，不是文件: %1").arg(QDir::toNativeSeparators(path)));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw EngineError(
            QStringLiteral("无法读取文件: %1（%2）").arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    QByteArray bytes = file.readAll();
    // readAll() returns whatever it got before an error, so only this test tells a broken read
    // from a short or empty file.
    if (file.error() != QFileDevice::NoError) {
        throw EngineError(
            QStringLiteral("无法读取文件: %1（%2）").arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    return bytes;
}
