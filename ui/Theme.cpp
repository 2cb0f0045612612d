#include "Theme.h"

#include <QtGlobal>

// The macro takes the base name of the .qrc file as a bare identifier, so renaming that file means
// changing the argument too. It declares an external function, which is why this function has to
// stay outside any namespace: inside one, the declaration would name a different function and the
// link would fail. Without the call the program still builds and runs, but the :/theme/ paths in
// the style sheet would find nothing, and the combo and spin boxes would show no arrows.
void init_theme_resources()
{
    // The images live in the ui library; a static library's resources are
    // registered by hand.
    Q_INIT_RESOURCE(theme);
}

// Rules in this order: a later rule wins over an earlier one of equal
// specificity. The sheet reaches the window's dialogs too (the file and folder
// choosers): rules for fields the panels share with them name the panel.
//
// Each font family list is tried in order, and characters a family lacks come
// from the families after it: Microsoft YaHei (under its Chinese name too)
// where Windows has it, else the Simplified Chinese face of whichever CJK font
// the system has (macOS's, Noto's or Source Han's on Linux) before SimHei,
// which older Windows carry. Left to the system, Linux draws Chinese in a
// CJK font's Japanese face, whose forms differ. The log keeps a console's
// fixed-width Latin with the same Chinese after it.
//
// A choice a combo box's list cannot take (PDF without an office) is drawn in
// the list's disabled colours; QWidget's colour would otherwise hold for them.
// The log's scroll bar is as dark as the log (Windows' own is white).
QString main_window_style_sheet()
{
    return QStringLiteral(R"(
QMainWindow { background-color: #F0F2F5; }
QWidget { font-family: "Microsoft YaHei", "微软雅黑", "PingFang SC", "Noto Sans CJK SC", "Source Han Sans SC", "SimHei", sans-serif; font-size: 13px; color: #2C3E50; }
#leftPanel { background-color: #FFFFFF; border-right: 1px solid #E0E4E8; }
#panelTitle { font-size: 16px; font-weight: bold; color: #1A1A2E; padding-bottom: 4px; }
#hintLabel { font-size: 12px; color: #8C939D; padding-bottom: 6px; }
#fileList { background-color: #FAFBFC; border: 1px solid #E0E4E8; border-radius: 6px; padding: 4px; outline: none; font-size: 12px; }
#fileList::item { padding: 7px 9px; border: 1px solid transparent; border-radius: 4px; margin: 1px 0px; }
#fileList::item:selected { background-color: #D2E3FC; border-color: #4A90D9; color: #174EA6; }
#fileList::item:hover { background-color: #F5F7FA; }
#fileCountLabel { font-size: 12px; color: #8C939D; padding-top: 4px; }
#btnAddExcel { background-color: #27AE60; color: #FFFFFF; border: none; border-radius: 6px; padding: 9px 16px; font-size: 13px; font-weight: bold; }
#btnAddExcel:hover { background-color: #219A52; }
#btnAddExcel:pressed { background-color: #1E8449; }
#btnAddWord { background-color: #3498DB; color: #FFFFFF; border: none; border-radius: 6px; padding: 9px 16px; font-size: 13px; font-weight: bold; }
#btnAddWord:hover { background-color: #2980B9; }
#btnAddWord:pressed { background-color: #2471A3; }
#btnDelete { background-color: #FFFFFF; color: #E74C3C; border: 1px solid #E74C3C; border-radius: 6px; padding: 8px 16px; font-size: 13px; }
#btnDelete:hover { background-color: #FDEDEC; }
#btnClear { background-color: #FFFFFF; color: #95A5A6; border: 1px solid #D5DBDB; border-radius: 6px; padding: 8px 16px; font-size: 13px; }
#btnClear:hover { background-color: #F5F5F5; color: #7F8C8D; border-color: #BDC3C7; }
#rightPanel { background-color: #F0F2F5; }
#rightPane { background-color: #F0F2F5; }
#generationBar { background-color: #F0F2F5; border-top: 1px solid #E0E4E8; }
#settingsGroup { background-color: #FFFFFF; border: 1px solid #E0E4E8; border-radius: 8px; margin-top: 8px; padding: 14px 16px 10px 16px; font-weight: bold; font-size: 14px; }
#settingsGroup::title { subcontrol-origin: margin; subcontrol-position: top left; padding: 0px 8px; color: #1A1A2E; }
#rightPanel QLineEdit { background-color: #FAFBFC; border: 1px solid #D5DBDB; border-radius: 5px; padding: 7px 10px; font-size: 13px; color: #2C3E50; }
#rightPanel QLineEdit:focus { border-color: #4A90D9; }
#rightPanel QLineEdit:read-only { background-color: #F5F6FA; color: #5D6D7E; }
#rightPanel QLineEdit:disabled { background-color: #F5F6FA; color: #A0A7B0; border-color: #E0E4E8; }
#rightPanel QLineEdit[invalid="true"], #rightPanel QComboBox[invalid="true"] { border: 1px solid #C0392B; }
#nameSampleLabel { color: #5D6D7E; font-size: 12px; }
#nameSampleLabel[invalid="true"], #rangeErrorLabel { color: #C0392B; font-size: 12px; }
QComboBox { background-color: #FAFBFC; border: 1px solid #D5DBDB; border-radius: 5px; padding: 6px 10px; font-size: 13px; min-height: 22px; }
QComboBox:focus { border-color: #4A90D9; }
QComboBox:disabled { background-color: #F5F6FA; color: #A0A7B0; border-color: #E0E4E8; }
QComboBox::drop-down { border: none; width: 24px; }
QComboBox::down-arrow { image: url(:/theme/chevron-down.png); width: 10px; height: 6px; }
QComboBox::down-arrow:disabled { image: url(:/theme/chevron-down-disabled.png); }
QComboBox QAbstractItemView:disabled { color: #A0A7B0; }
QSpinBox { background-color: #FAFBFC; border: 1px solid #D5DBDB; border-radius: 5px; padding: 6px 4px 6px 10px; font-size: 13px; min-height: 22px; min-width: 44px; }
QSpinBox:focus { border-color: #4A90D9; }
QSpinBox::up-button { subcontrol-origin: border; subcontrol-position: top right; width: 20px; border: none; }
QSpinBox::down-button { subcontrol-origin: border; subcontrol-position: bottom right; width: 20px; border: none; }
QSpinBox::up-arrow { image: url(:/theme/chevron-up.png); width: 10px; height: 6px; }
QSpinBox::down-arrow { image: url(:/theme/chevron-down.png); width: 10px; height: 6px; }
#btnBrowse { background-color: #FFFFFF; border: 1px solid #4A90D9; border-radius: 5px; color: #4A90D9; padding: 7px 16px; font-size: 13px; font-weight: bold; min-width: 60px; }
#btnBrowse:hover { background-color: #E8F0FE; }
#previewTable { background-color: #FFFFFF; border: 1px solid #E0E4E8; border-radius: 6px; gridline-color: #EDF0F2; font-size: 12px; }
#previewTable::item { padding: 0px; }
#previewTable::item:selected { background-color: #E8F0FE; color: #2C3E50; }
QHeaderView::section { background-color: #F5F7FA; border: none; border-bottom: 2px solid #4A90D9; padding: 6px 8px; font-weight: bold; font-size: 12px; color: #2C3E50; }
#statsLabel { font-size: 12px; color: #7F8C8D; }
#numberHint { font-size: 12px; color: #E67E22; }
#formatInfo { font-size: 12px; color: #5D6D7E; padding: 6px 10px; background-color: #FFF8E1; border: 1px solid #FFE082; border-radius: 5px; }
#phCountLabel { font-size: 12px; color: #4A90D9; font-weight: bold; }
#placeholderList { background-color: #FAFBFC; border: 1px solid #E0E4E8; border-radius: 5px; padding: 4px; font-size: 12px; }
#placeholderList::item { background-color: #E8F0FE; color: #1A73E8; border-radius: 3px; padding: 3px 8px; margin: 2px; }
#matchLabel { font-size: 12px; padding: 4px 0px; }
#checkLabel { font-size: 12px; padding: 0px 0px 4px 0px; }
QCheckBox { font-size: 13px; color: #2C3E50; spacing: 6px; }
QCheckBox:disabled { color: #A0A7B0; }
#btnGenerate { background-color: #4A90D9; color: #FFFFFF; border: none; border-radius: 8px; padding: 10px 40px; font-size: 15px; font-weight: bold; min-width: 160px; }
#btnGenerate:hover { background-color: #357ABD; }
#btnGenerate:pressed { background-color: #2E6DA4; }
#btnGenerate:disabled { background-color: #C0C0C0; color: #808080; }
#btnStop { background-color: #FFFFFF; color: #E74C3C; border: 1px solid #E74C3C; border-radius: 8px; padding: 10px 24px; font-size: 14px; font-weight: bold; }
#btnStop:hover { background-color: #FDEDEC; }
#btnStop:disabled { color: #D5DBDB; border-color: #D5DBDB; background-color: #FAFBFC; }
#btnPreview { background-color: #FFFFFF; color: #357ABD; border: 1px solid #4A90D9; border-radius: 8px; padding: 10px 24px; font-size: 14px; font-weight: bold; }
#btnPreview:hover { background-color: #EBF5FB; }
#btnPreview:disabled { color: #D5DBDB; border-color: #D5DBDB; background-color: #FAFBFC; }
#progressBar { border: 1px solid #E0E4E8; border-radius: 6px; background-color: #F5F5F5; text-align: center; min-height: 22px; font-size: 12px; }
#progressBar::chunk { background-color: #4A90D9; border-radius: 5px; }
#logText { background-color: #1E1E2E; color: #A6E3A1; border: 1px solid #313244; border-radius: 6px; padding: 8px; font-family: "Consolas", "Courier New", "Microsoft YaHei", "微软雅黑", "PingFang SC", "Noto Sans Mono CJK SC", "Source Han Sans SC", "SimHei", monospace; font-size: 12px; }
QPushButton:focus { outline: none; }
#btnAddExcel:focus, #btnAddWord:focus { border: 2px solid #2C3E50; padding: 7px 14px; }
#btnDelete:focus, #btnClear:focus { border: 2px solid #2C3E50; padding: 7px 15px; }
#btnBrowse:focus { border: 2px solid #2C3E50; padding: 6px 15px; }
#btnGenerate:focus { border: 2px solid #2C3E50; padding: 8px 38px; }
#btnStop:focus { border: 2px solid #2C3E50; padding: 9px 23px; }
#btnPreview:focus { border: 2px solid #2C3E50; padding: 9px 23px; }
#previewTable:focus { border: 2px solid #2C3E50; }
#fileList:focus { border: 2px solid #2C3E50; padding: 3px; }
#fileList[dropTarget="true"] { border: 2px dashed #4A90D9; padding: 3px; background-color: #EEF4FD; }
QStatusBar { background-color: #FFFFFF; border-top: 1px solid #E0E4E8; color: #7F8C8D; font-size: 12px; padding: 2px 8px; }
QSplitter::handle { background-color: #E0E4E8; }
#leftScroll { border: none; background: transparent; }
#rightScroll { border: none; background: transparent; }
QScrollArea QScrollBar:vertical { background: #F5F5F5; width: 8px; margin: 0px; border-radius: 4px; }
QScrollArea QScrollBar::handle:vertical { background: #C0C4CC; min-height: 30px; border-radius: 4px; }
QScrollArea QScrollBar::handle:vertical:hover { background: #909399; }
QScrollArea QScrollBar::add-line:vertical { height: 0px; }
QScrollArea QScrollBar::sub-line:vertical { height: 0px; }
QScrollArea QScrollBar::add-page:vertical { background: none; }
QScrollArea QScrollBar::sub-page:vertical { background: none; }
QScrollArea QScrollBar:horizontal { height: 0px; }
#logText QScrollBar:vertical { background: #1E1E2E; width: 8px; margin: 0px; border-radius: 4px; }
#logText QScrollBar::handle:vertical { background: #45475A; min-height: 30px; border-radius: 4px; }
#logText QScrollBar::handle:vertical:hover { background: #585B70; }
#logText QScrollBar::add-line:vertical, #logText QScrollBar::sub-line:vertical { height: 0px; }
#logText QScrollBar::add-page:vertical, #logText QScrollBar::sub-page:vertical { background: none; }
#previewTable QScrollBar:horizontal { background: #F5F5F5; height: 8px; margin: 0px; border-radius: 4px; }
#previewTable QScrollBar::handle:horizontal { background: #C0C4CC; min-width: 30px; border-radius: 4px; }
#previewTable QScrollBar::handle:horizontal:hover { background: #909399; }
#previewTable QScrollBar::add-line:horizontal { width: 0px; }
#previewTable QScrollBar::sub-line:horizontal { width: 0px; }
#previewTable QScrollBar::add-page:horizontal { background: none; }
#previewTable QScrollBar::sub-page:horizontal { background: none; }
)");
}

// Kept apart from the main sheet because its selectors are bare class names. Set on the bar, they
// reach the bar and its menus; in the window's sheet the QMenu rules would also restyle the
// context menus of the window's fields. Where both sheets set the same property of a widget, Qt
// prefers the widget's own sheet to that of an ancestor, whatever the specificity, so a change
// made here is not undone by the general QWidget rule. No image is named, so this sheet does not
// depend on init_theme_resources.
QString menu_bar_style_sheet()
{
    // In both menus and the bar, :selected means the item under the pointer or reached by
    // keyboard, not a checked one. Its rules outrank the plain ::item rules through the extra
    // state, and override only the properties they name, so a selected menu item keeps the padding
    // of 8px 28px 8px 16px, given as top, right, bottom, left. The white text is set together with
    // the blue background and is readable only on a dark one: change the two as a pair. The side
    // margin of 4px insets the highlight from the menu's edge.
    return QStringLiteral(R"(
QMenuBar { background-color: #ffffff; border-bottom: 1px solid #dce1e8; padding: 2px 4px; font-size: 13px; }
QMenuBar::item { padding: 6px 14px; border-radius: 4px; }
QMenuBar::item:selected { background-color: #e8ecf1; }
QMenu { background-color: #ffffff; border: 1px solid #dce1e8; border-radius: 6px; padding: 4px 0px; }
QMenu::item { padding: 8px 28px 8px 16px; font-size: 13px; }
QMenu::item:selected { background-color: #3498db; color: #ffffff; border-radius: 3px; margin: 0px 4px; }
)");
}
