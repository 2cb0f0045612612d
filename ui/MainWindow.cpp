#include "MainWindow.h"

#include "AppInfo.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>

namespace {

constexpr int kLeftPaneMinWidth = 260;
constexpr int kLeftPaneMaxWidth = 420;

QScrollArea* make_scroll_area(QWidget* content, const QString& objectName)
{
    auto* area = new QScrollArea;
    area->setObjectName(objectName);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setWidget(content);
    return area;
}

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    _init_ui();
    _apply_styles();
}

MainWindow::~MainWindow() = default;

void MainWindow::_init_ui()
{
    setWindowTitle(QString::fromUtf8(APP_NAME));
    setWindowIcon(APP_ICON);
    setMinimumSize(900, 600);
    resize(1200, 900);

    _init_menu_bar();

    auto* central = new QWidget(this);
    auto* layout = new QHBoxLayout(central);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    left_scroll = make_scroll_area(_create_left_panel(), QStringLiteral("leftScroll"));
    left_scroll->setMinimumWidth(kLeftPaneMinWidth);
    left_scroll->setMaximumWidth(kLeftPaneMaxWidth);
    right_scroll = make_scroll_area(_create_right_panel(), QStringLiteral("rightScroll"));

    splitter = new QSplitter(Qt::Horizontal, central);
    splitter->addWidget(left_scroll);
    splitter->addWidget(right_scroll);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 3);
    splitter->setSizes({280, 920});
    splitter->setHandleWidth(1);
    layout->addWidget(splitter);

    setCentralWidget(central);
    statusBar()->showMessage(QStringLiteral("就绪  |  占位符格式: [列名]"));
}

void MainWindow::_init_menu_bar()
{
    // The menus arrive with the usage guide and About box.
}

QWidget* MainWindow::_create_left_panel()
{
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("leftPanel"));
    return panel;
}

QWidget* MainWindow::_create_right_panel()
{
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("rightPanel"));
    return panel;
}

void MainWindow::_apply_styles()
{
    // The window's theme is set here once it exists.
}
