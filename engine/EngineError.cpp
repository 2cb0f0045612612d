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
