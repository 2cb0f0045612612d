/*
 * Turns exceptions into the text shown to the user, with each function adding its own wording and
 * leaving the rest to the one before it.
 */
#include "EngineError.h"

#include <new>

QString error_message(const std::exception& error)
{
    if (const auto* ours = dynamic_cast<const EngineError*>(&error))
        return ours->message();
    if (dynamic_cast<const std::bad_alloc*>(&error))
        return QStringLiteral("内存不足");
    return QString::fromLocal8Bit(error.what());
}

QString unexpected_error_message(const std::exception& error)
{
    // These two already have a text of their own, so the "unexpected" prefix is left out.
    if (dynamic_cast<const EngineError*>(&error) || dynamic_cast<const std::bad_alloc*>(&error))
        return error_message(error);
    return QStringLiteral("发生意外错误: %1").arg(error_message(error));
}

QString load_error_message(const std::exception& error)
{
    if (dynamic_cast<const std::bad_alloc*>(&error))
        return QStringLiteral("内存不足，无法加载该文件");
    return unexpected_error_message(error);
}
