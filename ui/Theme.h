#pragma once

#include <QString>

// The main window's style sheet, set once by the window.
QString main_window_style_sheet();
// The menu bar's own style sheet (it reaches the menus the bar opens).
QString menu_bar_style_sheet();
// Registers the theme's images (the combo boxes' chevrons) before a style
// sheet names them.
void init_theme_resources();
