#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Writes a new file in one step: the bytes go to a temporary file in the
// target's folder, which is then given the target name only if that name is
// still free. An existing file is never replaced and a failed write leaves no
// partial file behind. Raises EngineError on failure.
void write_new_file(const QString& path, const QByteArray& bytes);

// The same under the first free name among file_name_for(0), file_name_for(1),
// ... in `directory`. Returns the path written.
QString write_first_free(
    const QString& directory, const std::function<QString(int attempt)>& file_name_for, const QByteArray& bytes);
