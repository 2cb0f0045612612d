#pragma once

#include <QString>

// The folders kept between runs, per user: where the file choosers last
// chose, and the output folder the user last chose. Nothing else is kept.
namespace remembered_folders {

// Empty when none is remembered or it no longer exists.
QString chooser_folder();
void set_chooser_folder(const QString& folder);
QString output_folder();
void set_output_folder(const QString& folder);

} // namespace remembered_folders
