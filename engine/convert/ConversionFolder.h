#pragma once

#include <QString>

// Where a converted .doc template goes: "<name>_converted.docx" in the folder
// "rowquill_tool" under TEMP (or the system's temporary folder). The folder is
// created for this user alone; an existing one that is a symbolic link, not a
// folder, or someone else's is refused rather than written through. Raises
// EngineError.
QString converted_copy_path(const QString& doc_path);
