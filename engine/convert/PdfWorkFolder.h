#pragma once

#include <QString>

// Each PDF converter works in a folder of its own under the temporary folder
// ("rowquill-pdf-<process id>-XXXXXX"): the id says whose it is after a crash
// or a kill -9 left it behind, with the offices' profiles inside.

// The QTemporaryDir template for this process's work folder in `temp_folder`.
QString pdf_work_folder_template(const QString& temp_folder);

// Removes the work folders in `temp_folder` that belong to this user and to a
// process that has ended; a link is never followed. Returns how many went.
// Every start of Rowquill calls it.
int remove_leftover_pdf_work_folders(const QString& temp_folder);
