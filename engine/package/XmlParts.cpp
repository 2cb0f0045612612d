#include "package/XmlParts.h"

#include "EngineError.h"

#include <cstring>

const char* local_name(const char* qualified_name)
{
    const char* colon = std::strchr(qualified_name, ':');
    return colon ? colon + 1 : qualified_name;
}

void raise_invalid_xml(const QString& part_name, const pugi::xml_parse_result& result)
{
    if (result.status == pugi::status_out_of_memory)
        throw EngineError(ErrorKind::OutOfMemory, QStringLiteral("内存不足，无法读取文档部件 %1").arg(part_name));
    throw EngineError(ErrorKind::Damaged,
        QStringLiteral("文件已损坏：部件 %1 不是有效的XML（约第 %2 字节处）").arg(part_name).arg(result.offset));
}
