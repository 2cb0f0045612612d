#pragma once

#include "WordHandler.h"

#include <QMainWindow>

class QScrollArea;
class QSplitter;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    WordHandler word_handler;

    QScrollArea* left_scroll = nullptr;
    QScrollArea* right_scroll = nullptr;
    QSplitter* splitter = nullptr;

private:
    void _init_ui();
    void _init_menu_bar();
    QWidget* _create_left_panel();
    QWidget* _create_right_panel();
    void _apply_styles();
};
