#pragma once

#include <QString>

class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QKeyEvent;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

// The few shapes the panels are built of, made one way.
namespace panel_widgets {

// Return or Enter with no modifier but the keypad's: what presses a focused
// button or loads a file entry (with Ctrl it is the window's shortcut).
bool is_plain_enter(const QKeyEvent* key);

// A button with the pointing-hand cursor; Return and Enter press it when it
// has the focus.
QPushButton* make_button(const QString& text, const QString& object_name);
// Makes `group` a settings group and gives it its vertical layout.
QVBoxLayout* settings_layout(QGroupBox* group);
// A read-only path field (not a Tab stop) with its Browse button on one row.
QHBoxLayout* path_row(QLineEdit** edit, const QString& placeholder, QPushButton** button);
// Has a combo or spin box take the wheel only once clicked: scrolling the
// pane over it must not change the sheet, the header row or the naming rule.
void wheel_needs_focus(QWidget* widget);
// A caption of fixed width and a combo box taking the rest of the row; the
// combo box takes the wheel only once clicked.
QHBoxLayout* labelled_combo(const QString& label, int label_width, QComboBox** combo);

} // namespace panel_widgets
