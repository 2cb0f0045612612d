/*
 * Raises the NotFound error that names the missing sheet.
 */
#include "sheet/Workbook.h"

#include "EngineError.h"

void raise_no_such_sheet(const QString& name)
{
    throw EngineError(ErrorKind::NotFound, QStringLiteral("工作表不存在: %1").arg(name));
}
