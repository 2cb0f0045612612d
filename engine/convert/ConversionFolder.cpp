/*
 * Names the place where a document's converted .docx copy goes, in a folder under TEMP or, when
 * that is unset or empty, the system's temporary path. Asking for the path also prepares the
 * folder, and raises EngineError when it is refused.
 */
#include "convert/ConversionFolder.h"

#include "EngineError.h"
#include "FileIo.h"
#include "convert/PrivateFolder.h"

#include <QDir>
#include <QFileInfo>

namespace {

[[noreturn]] void refuse(ErrorKind kind, const char* reason, const QString& folder)
{
    throw EngineError(kind, QString::fromUtf8(reason).arg(QDir::toNativeSeparators(folder)));
}

QString conversion_folder()
{
    const QString base = qEnvironmentVariableIsEmpty("TEMP") ? QDir::tempPath() : qEnvironmentVariable("TEMP");
    const QString folder = QDir(base).absoluteFilePath(QStringLiteral("rowquill_tool"));
    const QFileInfo info(folder);
    // Tested first because exists() follows links and is false for a dangling one.
    if (info.isSymLink())
        refuse(ErrorKind::WriteFailed, "临时文件夹不安全（是一个符号链接），已拒绝使用: %1", folder);
    if (info.exists() && !info.isDir())
        refuse(ErrorKind::WriteFailed, "无法创建临时文件夹（同名文件已存在）: %1", folder);
    // Creates only the parent; the folder itself is left to prepare_private_folder().
    if (!info.exists())
        QDir().mkpath(base);
    switch (prepare_private_folder(to_native_path(folder))) {
    case FolderStatus::Ready:
        break;
    case FolderStatus::CannotCreate:
        refuse(ErrorKind::WriteFailed, "无法创建临时文件夹: %1", folder);
    case FolderStatus::NotUsable:
        refuse(ErrorKind::WriteFailed, "无法使用临时文件夹: %1", folder);
    case FolderStatus::OtherOwner:
        refuse(ErrorKind::WriteFailed, "临时文件夹属于其他用户，已拒绝使用: %1", folder);
    }
    return folder;
}

} // namespace

// Only the last suffix is dropped: "a.b.doc" becomes "a.b_converted.docx".
QString converted_copy_path(const QString& doc_path)
{
    return conversion_folder() + QLatin1Char('/') + QFileInfo(doc_path).completeBaseName()
        + QStringLiteral("_converted.docx");
}
