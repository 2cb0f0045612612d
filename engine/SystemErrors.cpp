#include "SystemErrors.h"

#include <QFileDevice>

#include <cerrno>
#include <cstddef>

namespace {

struct KnownError {
    int code;
    const char* text;
};

#ifdef Q_OS_WIN
// GetLastError() values from winerror.h, kept here so this file needs no
// Windows header.
constexpr KnownError kKnownErrors[] = {
    {2, "文件不存在"}, // ERROR_FILE_NOT_FOUND
    {3, "路径不存在"}, // ERROR_PATH_NOT_FOUND
    {4, "打开的文件过多"}, // ERROR_TOO_MANY_OPEN_FILES
    {5, "没有访问权限"}, // ERROR_ACCESS_DENIED
    {15, "找不到指定的驱动器"}, // ERROR_INVALID_DRIVE
    {19, "磁盘处于写保护状态"}, // ERROR_WRITE_PROTECT
    {21, "设备未就绪"}, // ERROR_NOT_READY
    {32, "文件正被其他程序使用"}, // ERROR_SHARING_VIOLATION
    {33, "文件的一部分被其他程序锁定"}, // ERROR_LOCK_VIOLATION
    {39, "磁盘空间不足"}, // ERROR_HANDLE_DISK_FULL
    {53, "找不到网络路径"}, // ERROR_BAD_NETPATH
    {65, "没有网络访问权限"}, // ERROR_NETWORK_ACCESS_DENIED
    {80, "文件已存在"}, // ERROR_FILE_EXISTS
    {112, "磁盘空间不足"}, // ERROR_DISK_FULL
    {123, "文件名、目录名或卷标语法不正确"}, // ERROR_INVALID_NAME
    {183, "文件已存在"}, // ERROR_ALREADY_EXISTS
    {206, "文件名或路径过长"}, // ERROR_FILENAME_EXCED_RANGE
    {1224, "文件正被其他程序映射使用"}, // ERROR_USER_MAPPED_FILE
};
#else
constexpr KnownError kKnownErrors[] = {
    {ENOENT, "文件或文件夹不存在"},
    {EACCES, "没有访问权限"},
    {EPERM, "操作不被允许"},
    {ENOSPC, "磁盘空间不足"},
    {EDQUOT, "超出磁盘配额"},
    {EFBIG, "文件过大"},
    {EROFS, "磁盘为只读"},
    {EEXIST, "文件已存在"},
    {ENAMETOOLONG, "文件名过长"},
    {EISDIR, "这是一个文件夹"},
    {ENOTDIR, "路径中的某一段不是文件夹"},
    {ELOOP, "符号链接层数过多"},
    {EMFILE, "打开的文件过多"},
    {ENFILE, "打开的文件过多"},
    {EBUSY, "文件或设备正忙"},
    {ETXTBSY, "文件正被使用"},
    {EIO, "磁盘读写出错"},
    {ENOMEM, "内存不足"},
    {EINVAL, "文件名或参数无效"},
};
#endif

// The reasons a folder refuses new files, said shortly.
#ifdef Q_OS_WIN
constexpr KnownError kShortErrors[] = {
    {5, "权限不足"}, // ERROR_ACCESS_DENIED
    {19, "只读"}, // ERROR_WRITE_PROTECT
    {21, "设备未就绪"}, // ERROR_NOT_READY
    {39, "磁盘已满"}, // ERROR_HANDLE_DISK_FULL
    {65, "权限不足"}, // ERROR_NETWORK_ACCESS_DENIED
    {112, "磁盘已满"}, // ERROR_DISK_FULL
};
#else
constexpr KnownError kShortErrors[] = {
    {EACCES, "权限不足"},
    {EPERM, "权限不足"},
    {EROFS, "只读"},
    {ENOSPC, "磁盘已满"},
    {EDQUOT, "超出磁盘配额"},
};
#endif

template <std::size_t N> const char* known_text(const KnownError (&table)[N], int code)
{
    for (const KnownError& known : table) {
        if (known.code == code)
            return known.text;
    }
    return nullptr;
}

} // namespace

QString system_error_text(int code)
{
    if (const char* text = known_text(kKnownErrors, code))
        return QString::fromUtf8(text);
    return qt_error_string(code);
}

QString short_error_text(int code)
{
    if (const char* text = known_text(kShortErrors, code))
        return QString::fromUtf8(text);
    return system_error_text(code);
}

QString file_error_text(const QFileDevice& file)
{
    // Qt keeps only the text of the system's reason, made by qt_error_string()
    // from the code; finding which known code gives that text gets the code back.
    if (file.error() == QFileDevice::NoError)
        return QStringLiteral("未知错误");
    const QString said = file.errorString();
    for (const KnownError& known : kKnownErrors) {
        if (said == qt_error_string(known.code))
            return QString::fromUtf8(known.text);
    }
    return said;
}
