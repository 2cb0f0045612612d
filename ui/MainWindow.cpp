#include "MainWindow.h"

#include "AppInfo.h"
#include "Dialogs.h"
#include "EngineError.h"
#include "InfoDialogs.h"
#include "Theme.h"
#include "WorkerKeeper.h"
#include "batch/BatchPlan.h"
#include "convert/PdfConverter.h"
#include "docx/Placeholders.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHash>
#include <QKeyEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTime>
#include <QTimer>
#include <QPlainTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace {

constexpr int kLeftPaneMinWidth = 260;
constexpr int kLeftPaneMaxWidth = 420;
constexpr int kPreviewRows = 20;
constexpr int kCloseWaitMs = 3000;
// How often the log shows the lines a batch sent meanwhile.
constexpr qint64 kLogIntervalMs = 100;
const char kExcelFilter[] = "Excel文件 (*.xlsx *.xls);;所有文件 (*.*)";
const char kReadyMessage[] = "就绪  |  占位符格式: [列名]";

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

QPushButton* make_button(const QString& text, const QString& objectName)
{
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QGroupBox* make_group(const QString& title, QVBoxLayout** layout)
{
    auto* group = new QGroupBox(title);
    group->setObjectName(QStringLiteral("settingsGroup"));
    *layout = new QVBoxLayout(group);
    (*layout)->setSpacing(8);
    return group;
}

// A read-only path field with its Browse button on one row.
QHBoxLayout* path_row(QLineEdit** edit, const QString& placeholder, QPushButton** button)
{
    auto* row = new QHBoxLayout;
    *edit = new QLineEdit;
    (*edit)->setReadOnly(true);
    (*edit)->setPlaceholderText(placeholder);
    *button = make_button(QStringLiteral("浏览"), QStringLiteral("btnBrowse"));
    row->addWidget(*edit, 1);
    row->addWidget(*button);
    return row;
}

QHBoxLayout* labelled_combo(const QString& label, int labelWidth, QComboBox** combo)
{
    auto* row = new QHBoxLayout;
    auto* caption = new QLabel(label);
    caption->setFixedWidth(labelWidth);
    *combo = new QComboBox;
    row->addWidget(caption);
    row->addWidget(*combo, 1);
    return row;
}

QString coloured(const QString& colour, const QString& text)
{
    return QStringLiteral("<span style=\"color:%1;\">%2</span>").arg(colour, text);
}

// The file list's kind for a file dropped on the window, by its extension;
// empty for anything else, folders included.
QString dropped_file_kind(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return {};
    const QString suffix = info.suffix().toLower();
    if (suffix == QLatin1String("xlsx") || suffix == QLatin1String("xls"))
        return QStringLiteral("excel");
    if (suffix == QLatin1String("docx") || suffix == QLatin1String("doc"))
        return QStringLiteral("word");
    return {};
}

QStringList local_files(const QMimeData* mime)
{
    QStringList paths;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    return paths;
}

// The last folders of `path`'s directory, as few as tell it apart from the
// directories of `others` (files of the same name elsewhere).
QString telling_folders(const QString& path, const QStringList& others)
{
    auto folders = [](const QString& file) {
        return QFileInfo(file).absolutePath().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    };
    auto last = [](const QStringList& list, int count) { return list.mid(std::max(0, int(list.size()) - count)); };
    const QStringList own = folders(path);
    QList<QStringList> theirs;
    for (const QString& other : others)
        theirs << folders(other);
    for (int count = 1; count < own.size(); ++count) {
        const QStringList tail = last(own, count);
        if (std::none_of(theirs.begin(), theirs.end(), [&](const QStringList& t) { return last(t, count) == tail; }))
            return QDir::toNativeSeparators(tail.join(QLatin1Char('/')));
    }
    return QDir::toNativeSeparators(QFileInfo(path).absolutePath());
}

// Entries at most as wide as the list: a long name is elided where the view
// elides it rather than pushed out sideways.
class FitWidthDelegate : public QStyledItemDelegate {
public:
    explicit FitWidthDelegate(QListView* view)
        : QStyledItemDelegate(view)
        , m_view(view)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setWidth(std::min(size.width(), m_view->viewport()->width() - 2 * m_view->spacing()));
        return size;
    }

private:
    QListView* m_view;
};

// A wait cursor for as long as it lives.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    _init_ui();
    _apply_styles();
}

MainWindow::~MainWindow()
{
    release_worker();
}

void MainWindow::release_worker()
{
    if (worker && worker->isRunning()) {
        worker->disconnect(this);
        worker_keeper::keep(worker.release());
    }
    worker.reset();
}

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
    // A 1-px handle dragged to the edge must not hide a pane behind it.
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter);

    setCentralWidget(central);
    setAcceptDrops(true);
    // Scrolling the pane over a combo box must not change the sheet or the
    // naming rule: a combo box takes the wheel only once clicked.
    for (QComboBox* combo : {sheet_combo, naming_combo, naming_column_combo, format_combo}) {
        combo->setFocusPolicy(Qt::StrongFocus);
        combo->installEventFilter(this);
    }
    file_list->installEventFilter(this);
    statusBar()->showMessage(QString::fromUtf8(kReadyMessage));
}

bool MainWindow::event(QEvent* event)
{
    // Menus and actions send a status tip, an empty one too, whenever the
    // mouse passes over them. None of ours has a tip, and the window's message
    // stays until the next message replaces it.
    if (event->type() == QEvent::StatusTip)
        return true;
    return QMainWindow::event(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel) {
        auto* combo = qobject_cast<QComboBox*>(watched);
        if (combo && !combo->hasFocus()) {
            // Handled but not accepted: the wheel goes on to the scroll area.
            event->ignore();
            return true;
        }
    } else if (watched == file_list && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Delete)) {
        _delete_selected();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

namespace {

// Files are only ever copied from: a drop taken as a move (Shift held) would
// have the file manager delete the user's original.
bool accept_as_copy(QDropEvent* event)
{
    if (!(event->possibleActions() & Qt::CopyAction) || local_files(event->mimeData()).isEmpty())
        return false;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

} // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    accept_as_copy(event);
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event)
{
    accept_as_copy(event);
}

void MainWindow::dropEvent(QDropEvent* event)
{
    if (!accept_as_copy(event))
        return;
    // Loaded once the drop is over, so the file manager is not kept waiting
    // through a load, a .doc conversion or an error box.
    const QStringList paths = local_files(event->mimeData());
    QTimer::singleShot(0, this, [this, paths] { _add_dropped_files(paths); });
}

void MainWindow::_show_ready()
{
    // A running batch keeps its progress and its status message.
    if (worker && worker->isRunning())
        return;
    progress_bar->setRange(0, 100);
    progress_bar->setValue(0);
    statusBar()->showMessage(QString::fromUtf8(kReadyMessage));
}

void MainWindow::_init_menu_bar()
{
    QMenuBar* bar = menuBar();
    bar->setStyleSheet(menu_bar_style_sheet());
    QMenu* guide = bar->addMenu(QStringLiteral("使用说明"));
    connect(guide->addAction(QStringLiteral("使用说明")), &QAction::triggered, this, &MainWindow::_on_usage_guide);
    QMenu* about = bar->addMenu(QStringLiteral("关于我们"));
    connect(about->addAction(QStringLiteral("关于我们")), &QAction::triggered, this, &MainWindow::_on_about_us);
}

void MainWindow::_on_usage_guide()
{
    make_usage_guide(this)->exec();
}

void MainWindow::_on_about_us()
{
    make_about_box(this)->exec();
}

void MainWindow::_apply_styles()
{
    init_theme_resources();
    setStyleSheet(main_window_style_sheet());
}

// ---------------------------------------------------------------- left pane

QWidget* MainWindow::_create_left_panel()
{
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("leftPanel"));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);

    auto* title = new QLabel(QStringLiteral("文件列表"));
    title->setObjectName(QStringLiteral("panelTitle"));
    auto* hint = new QLabel(QStringLiteral("添加Excel数据文件和Word模板文件"));
    hint->setObjectName(QStringLiteral("hintLabel"));
    hint->setWordWrap(true);
    file_list = new QListWidget;
    file_list->setObjectName(QStringLiteral("fileList"));
    file_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    file_list->setSpacing(2);
    // Long names lose their middle, keeping the kind tag and the extension.
    file_list->setTextElideMode(Qt::ElideMiddle);
    file_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    file_list->setResizeMode(QListView::Adjust);
    file_list->setItemDelegate(new FitWidthDelegate(file_list));
    layout->addWidget(title);
    layout->addWidget(hint);
    layout->addWidget(file_list, 1);

    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(6);
    btn_add_excel = make_button(QStringLiteral("添加 Excel 文件"), QStringLiteral("btnAddExcel"));
    btn_add_word = make_button(QStringLiteral("添加 Word 模板"), QStringLiteral("btnAddWord"));
    auto* spacer = new QLabel;
    spacer->setFixedHeight(4);
    btn_delete = make_button(QStringLiteral("删除选中"), QStringLiteral("btnDelete"));
    btn_clear = make_button(QStringLiteral("清空列表"), QStringLiteral("btnClear"));
    buttons->addWidget(btn_add_excel);
    buttons->addWidget(btn_add_word);
    buttons->addWidget(spacer);
    buttons->addWidget(btn_delete);
    buttons->addWidget(btn_clear);
    layout->addLayout(buttons);

    file_count_label = new QLabel(QStringLiteral("共 0 个文件"));
    file_count_label->setObjectName(QStringLiteral("fileCountLabel"));
    layout->addWidget(file_count_label);

    connect(btn_add_excel, &QPushButton::clicked, this, &MainWindow::_add_excel_file);
    connect(btn_add_word, &QPushButton::clicked, this, &MainWindow::_add_word_file);
    connect(btn_delete, &QPushButton::clicked, this, &MainWindow::_delete_selected);
    connect(btn_clear, &QPushButton::clicked, this, &MainWindow::_clear_list);
    connect(file_list, &QListWidget::itemDoubleClicked, this, &MainWindow::_on_file_double_clicked);
    return panel;
}

void MainWindow::_add_file_item(const QString& path, const QString& kind)
{
    for (int i = 0; i < file_list->count(); ++i) {
        if (file_list->item(i)->data(kPathRole).toString() == path)
            return;
    }
    const bool excel = kind == QLatin1String("excel");
    auto* item = new QListWidgetItem;
    item->setForeground(QColor(excel ? QStringLiteral("#27AE60") : QStringLiteral("#3498DB")));
    item->setData(kPathRole, path);
    item->setData(kKindRole, kind);
    item->setToolTip(path);
    file_list->addItem(item);
    _refresh_entries();
    _update_file_count();
}

void MainWindow::_refresh_entries()
{
    QHash<QString, QStringList> byName;
    for (int i = 0; i < file_list->count(); ++i) {
        const QString path = file_list->item(i)->data(kPathRole).toString();
        byName[QFileInfo(path).fileName()] << path;
    }
    for (int i = 0; i < file_list->count(); ++i) {
        QListWidgetItem* item = file_list->item(i);
        const QString path = item->data(kPathRole).toString();
        const bool excel = item->data(kKindRole).toString() == QLatin1String("excel");
        const QString name = QFileInfo(path).fileName();
        QString text = (excel ? QStringLiteral("[Excel]  ") : QStringLiteral("[Word]   ")) + name;
        QStringList namesakes = byName.value(name);
        if (namesakes.size() > 1) {
            namesakes.removeOne(path);
            text += QStringLiteral("（%1）").arg(telling_folders(path, namesakes));
        }
        item->setText(text);
        const bool loaded = path == (excel ? excel_path_edit : word_path_edit)->text();
        QFont font = item->font();
        font.setBold(loaded);
        item->setFont(font);
    }
}

QString MainWindow::_choose_file(const QString& title, const QString& filter)
{
    const QString path = dialogs::open_file_name(this, title, filter, last_folder);
    if (!path.isEmpty())
        last_folder = QFileInfo(path).absolutePath();
    return path;
}

void MainWindow::_add_dropped_files(const QStringList& paths)
{
    QString workbook;
    QString templatePath;
    int ignored = 0;
    for (const QString& path : paths) {
        const QString kind = dropped_file_kind(path);
        if (kind.isEmpty()) {
            ++ignored;
            continue;
        }
        _add_file_item(path, kind);
        (kind == QLatin1String("excel") ? workbook : templatePath) = path;
    }
    // Of several files of one kind the last is loaded, as if added one by one.
    if (!workbook.isEmpty())
        _load_excel(workbook);
    if (!templatePath.isEmpty())
        _load_word(templatePath);
    if (ignored > 0) {
        statusBar()->showMessage(
            QStringLiteral("已忽略 %1 个不支持的文件（支持 .xlsx、.xls、.docx、.doc）").arg(ignored));
    }
}

void MainWindow::_add_excel_file()
{
    const QString path = _choose_file(QStringLiteral("选择Excel文件"), QString::fromUtf8(kExcelFilter));
    if (path.isEmpty())
        return;
    _add_file_item(path, QStringLiteral("excel"));
    _load_excel(path);
}

void MainWindow::_add_word_file()
{
    const QString path = _choose_file(
        QStringLiteral("选择Word模板文件"), QStringLiteral("Word文件 (*.docx *.doc);;所有文件 (*.*)"));
    if (path.isEmpty())
        return;
    _add_file_item(path, QStringLiteral("word"));
    _load_word(path);
}

void MainWindow::_on_file_double_clicked(QListWidgetItem* item)
{
    const QString path = item->data(kPathRole).toString();
    if (item->data(kKindRole).toString() == QLatin1String("excel"))
        _load_excel(path);
    else
        _load_word(path);
}

void MainWindow::_unload_excel()
{
    excel_path_edit->clear();
    sheet_combo->clear();
    preview_table->clear();
    preview_table->setRowCount(0);
    preview_table->setColumnCount(0);
    data_stats_label->clear();
    naming_column_combo->clear();
    excel_handler.close();
    excel_handler.headers.clear();
    excel_handler.data = SheetTable();
}

void MainWindow::_unload_word()
{
    word_path_edit->clear();
    placeholder_list->clear();
    placeholder_count_label->clear();
    match_label->clear();
    word_handler.template_path.clear();
    word_handler.placeholders.clear();
    word_handler.template_check = TemplateCheck();
    _update_template_check();
}

void MainWindow::_delete_selected()
{
    const QList<QListWidgetItem*> selected = file_list->selectedItems();
    if (selected.isEmpty()) {
        dialogs::information(this, QStringLiteral("提示"), QStringLiteral("请先选择要删除的文件"));
        return;
    }
    bool unloaded = false;
    for (QListWidgetItem* item : selected) {
        const QString path = item->data(kPathRole).toString();
        const QString kind = item->data(kKindRole).toString();
        delete file_list->takeItem(file_list->row(item));
        if (kind == QLatin1String("excel") && path == excel_path_edit->text()) {
            _unload_excel();
            unloaded = true;
        } else if (kind == QLatin1String("word") && path == word_path_edit->text()) {
            _unload_word();
            unloaded = true;
        }
    }
    _refresh_entries();
    _update_file_count();
    _update_match_status();
    if (unloaded)
        _show_ready();
}

void MainWindow::_clear_list()
{
    if (file_list->count() == 0)
        return;
    if (!dialogs::question(this, QStringLiteral("确认"), QStringLiteral("确定清空所有文件吗？")))
        return;
    file_list->clear();
    _unload_excel();
    _unload_word();
    _update_file_count();
    _show_ready();
}

void MainWindow::_update_file_count()
{
    file_count_label->setText(QStringLiteral("共 %1 个文件").arg(file_list->count()));
}

// ---------------------------------------------------------------- right pane

QWidget* MainWindow::_create_right_panel()
{
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("rightPanel"));
    panel->setMinimumHeight(820);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);
    layout->addWidget(_create_excel_group());
    layout->addWidget(_create_word_group());
    layout->addWidget(_create_output_group());
    _create_generate_controls(layout);
    return panel;
}

QWidget* MainWindow::_create_excel_group()
{
    QVBoxLayout* layout = nullptr;
    QGroupBox* group = make_group(QStringLiteral("Excel 数据源"), &layout);
    layout->addLayout(
        path_row(&excel_path_edit, QStringLiteral("点击左侧添加或点击浏览选择Excel文件..."), &btn_browse_excel));
    layout->addLayout(labelled_combo(QStringLiteral("工作表:"), 55, &sheet_combo));
    layout->addWidget(new QLabel(QStringLiteral("数据预览 (前20行):")));
    preview_table = new QTableWidget;
    preview_table->setObjectName(QStringLiteral("previewTable"));
    preview_table->setMaximumHeight(200);
    preview_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    preview_table->setAlternatingRowColors(true);
    preview_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    preview_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(preview_table);
    data_stats_label = new QLabel;
    data_stats_label->setObjectName(QStringLiteral("statsLabel"));
    layout->addWidget(data_stats_label);

    connect(btn_browse_excel, &QPushButton::clicked, this, &MainWindow::_browse_excel);
    connect(sheet_combo, &QComboBox::currentTextChanged, this, &MainWindow::_on_sheet_changed);
    return group;
}

QWidget* MainWindow::_create_word_group()
{
    QVBoxLayout* layout = nullptr;
    QGroupBox* group = make_group(QStringLiteral("Word 模板"), &layout);
    layout->addLayout(
        path_row(&word_path_edit, QStringLiteral("点击左侧添加或点击浏览选择Word模板..."), &btn_browse_word));
    auto* format =
        new QLabel(QStringLiteral("占位符格式: <b>[列名]</b> &nbsp;—&nbsp; "
                                  "在Word模板中使用英文状态下的[]包裹Excel表头名称，工具会自动替换为对应行的数据"));
    format->setObjectName(QStringLiteral("formatInfo"));
    format->setTextFormat(Qt::RichText);
    format->setWordWrap(true);
    layout->addWidget(format);

    auto* countRow = new QHBoxLayout;
    countRow->addWidget(new QLabel(QStringLiteral("检测到的占位符:")));
    placeholder_count_label = new QLabel;
    placeholder_count_label->setObjectName(QStringLiteral("phCountLabel"));
    countRow->addWidget(placeholder_count_label);
    countRow->addStretch();
    layout->addLayout(countRow);

    placeholder_list = new QListWidget;
    placeholder_list->setObjectName(QStringLiteral("placeholderList"));
    placeholder_list->setMaximumHeight(100);
    placeholder_list->setFlow(QListView::LeftToRight);
    placeholder_list->setWrapping(true);
    placeholder_list->setSpacing(4);
    layout->addWidget(placeholder_list);

    match_label = new QLabel;
    match_label->setObjectName(QStringLiteral("matchLabel"));
    match_label->setTextFormat(Qt::RichText);
    match_label->setWordWrap(true);
    layout->addWidget(match_label);

    check_label = new QLabel;
    check_label->setObjectName(QStringLiteral("checkLabel"));
    check_label->setTextFormat(Qt::RichText);
    check_label->setWordWrap(true);
    check_label->setVisible(false);
    layout->addWidget(check_label);
    connect(check_label, &QLabel::linkActivated, this, [this] {
        dialogs::information(this, QStringLiteral("模板检查"), _template_check_details());
    });

    connect(btn_browse_word, &QPushButton::clicked, this, &MainWindow::_browse_word);
    return group;
}

QWidget* MainWindow::_create_output_group()
{
    QVBoxLayout* layout = nullptr;
    QGroupBox* group = make_group(QStringLiteral("输出设置"), &layout);
    layout->addLayout(path_row(&output_dir_edit, QStringLiteral("选择输出目录..."), &btn_browse_output));
    layout->addLayout(labelled_combo(QStringLiteral("文件命名:"), 65, &naming_combo));
    naming_combo->addItems({QStringLiteral("按列值命名"), QStringLiteral("按序号命名"), QStringLiteral("列值 + 序号")});
    naming_combo->setCurrentIndex(0);
    layout->addLayout(labelled_combo(QStringLiteral("命名列:"), 65, &naming_column_combo));
    layout->addLayout(labelled_combo(QStringLiteral("输出格式:"), 65, &format_combo));
    format_combo->addItems(
        {QStringLiteral("Word 文档 (.docx)"), QStringLiteral("PDF 文档 (.pdf)"), QStringLiteral("Word 和 PDF")});
    format_combo->setCurrentIndex(0);
    if (!pdf_output_available()) {
        // Shown but not choosable, so the user learns PDF exists and what it takes.
        const QString missing = pdf_output_missing_text();
        auto* model = qobject_cast<QStandardItemModel*>(format_combo->model());
        for (int row = 1; row < format_combo->count(); ++row) {
            model->item(row)->setEnabled(false);
            model->item(row)->setToolTip(missing);
        }
        format_combo->setToolTip(missing);
    }
    merge_check = new QCheckBox(QStringLiteral("合并为一个文档（便于打印）"));
    merge_check->setObjectName(QStringLiteral("mergeCheck"));
    merge_check->setCursor(Qt::PointingHandCursor);
    layout->addWidget(merge_check);
    connect(merge_check, &QCheckBox::toggled, this, [this] { _on_naming_changed(naming_combo->currentIndex()); });
    fill_all_check = new QCheckBox(QStringLiteral("同时填写文本框、首页/偶数页页眉页脚、脚注和尾注"));
    fill_all_check->setObjectName(QStringLiteral("fillAllCheck"));
    fill_all_check->setCursor(Qt::PointingHandCursor);
    layout->addWidget(fill_all_check);
    displayed_text_check = new QCheckBox(QStringLiteral("按 Excel 中显示的格式填写（如 15,000.00、2026年3月2日）"));
    displayed_text_check->setObjectName(QStringLiteral("displayedTextCheck"));
    displayed_text_check->setCursor(Qt::PointingHandCursor);
    layout->addWidget(displayed_text_check);
    connect(displayed_text_check, &QCheckBox::toggled, this, &MainWindow::_on_displayed_text_changed);

    connect(btn_browse_output, &QPushButton::clicked, this, &MainWindow::_browse_output_dir);
    connect(naming_combo, qOverload<int>(&QComboBox::currentIndexChanged), this, &MainWindow::_on_naming_changed);
    return group;
}

void MainWindow::_browse_excel()
{
    _add_excel_file();
}

void MainWindow::_browse_word()
{
    const QString path =
        _choose_file(QStringLiteral("选择Word模板文件"), QStringLiteral("Word文件 (*.docx);;所有文件 (*.*)"));
    if (path.isEmpty())
        return;
    _add_file_item(path, QStringLiteral("word"));
    _load_word(path);
}

void MainWindow::_load_excel(const QString& path)
{
    try {
        excel_handler.load(path);
        excel_path_edit->setText(path);
        {
            const QSignalBlocker blocker(sheet_combo);
            sheet_combo->clear();
            sheet_combo->addItems(excel_handler.sheet_names);
        }
        _update_preview();
        _update_naming_columns();
        _update_match_status();
        _refresh_entries();
        statusBar()->showMessage(QStringLiteral("已加载Excel: %1 (%2行数据)")
                                     .arg(QFileInfo(path).fileName())
                                     .arg(excel_handler.get_data().row_count()));
    } catch (const EngineError& error) {
        dialogs::critical(this, QStringLiteral("错误"), QStringLiteral("加载Excel失败:\n%1").arg(error.message()));
    }
}

void MainWindow::_on_sheet_changed(const QString& sheet_name)
{
    if (sheet_name.isEmpty())
        return;
    try {
        excel_handler.load_sheet(sheet_name);
        _update_preview();
        _update_naming_columns();
        _update_match_status();
    } catch (const EngineError& error) {
        dialogs::critical(this, QStringLiteral("错误"), QStringLiteral("加载工作表失败:\n%1").arg(error.message()));
    }
}

void MainWindow::_update_preview()
{
    const QStringList headers = excel_handler.get_headers();
    const QList<QStringList> rows = excel_handler.get_preview(kPreviewRows);
    preview_table->clear();
    preview_table->setColumnCount(headers.size());
    preview_table->setHorizontalHeaderLabels(headers);
    preview_table->setRowCount(rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        // A cell keeps its position in the row; with a blank header before it,
        // it shows under the next title and the last ones fall off the end.
        for (int j = 0; j < rows[i].size() && j < headers.size(); ++j) {
            auto* item = new QTableWidgetItem(rows[i][j]);
            item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            preview_table->setItem(i, j, item);
        }
    }
    preview_table->resizeColumnsToContents();
    // Sizing to contents also sizes the last column, and the header only
    // stretches it again when its own width or column count changes: a sheet
    // with as many columns as the one before would leave a grey strip beside
    // narrow columns. Asking for the stretch anew recomputes it.
    QHeaderView* header = preview_table->horizontalHeader();
    header->setStretchLastSection(false);
    header->setStretchLastSection(true);
    data_stats_label->setText(
        QStringLiteral("共 %1 行数据，当前预览 %2 行").arg(excel_handler.get_data().row_count()).arg(rows.size()));
}

void MainWindow::_load_word(const QString& path)
{
    const QString before = statusBar()->currentMessage();
    const bool converting = WordHandler::needs_conversion(path);
    std::optional<BusyCursor> busy;
    if (converting) {
        // The conversion blocks the window for seconds: say so before it starts.
        busy.emplace();
        statusBar()->showMessage(QStringLiteral("正在转换.doc模板..."));
        // Drawn now, and sent to the screen, before the window stops
        // answering: the message, and the window under a just-closed chooser.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    try {
        word_handler.load_template(path);
        busy.reset();
        word_path_edit->setText(path);
        placeholder_list->clear();
        for (const QString& name : word_handler.placeholders)
            placeholder_list->addItem(placeholder_token(name));
        placeholder_count_label->setText(QStringLiteral("共 %1 个").arg(word_handler.placeholders.size()));
        _update_match_status();
        _refresh_entries();
        statusBar()->showMessage(QStringLiteral("已加载Word模板: %1 (%2个占位符)")
                                     .arg(QFileInfo(path).fileName())
                                     .arg(word_handler.placeholders.size()));
    } catch (const EngineError& error) {
        busy.reset();
        // Unless something (a batch ending meanwhile) has said more since.
        if (converting && statusBar()->currentMessage() == QStringLiteral("正在转换.doc模板..."))
            statusBar()->showMessage(before);
        dialogs::critical(this, QStringLiteral("错误"), QStringLiteral("加载Word模板失败:\n%1").arg(error.message()));
    }
}

void MainWindow::_update_match_status()
{
    _update_template_check();
    const QStringList headerList = excel_handler.get_headers();
    const QStringList& placeholderList = word_handler.placeholders;
    if (placeholderList.isEmpty()) {
        match_label->setText(QString());
        return;
    }
    if (headerList.isEmpty()) {
        // The label keeps this colour from now on, separators included.
        match_label->setStyleSheet(QStringLiteral("color: #E74C3C;"));
        match_label->setText(QStringLiteral("请先加载Excel文件以检测匹配状态"));
        return;
    }
    const PlaceholderMatch match = match_placeholders(placeholderList, headerList);
    auto escaped = [](QStringList names) {
        for (QString& name : names)
            name = name.toHtmlEscaped();
        return names;
    };
    const QStringList& matched = match.matched;
    const QStringList unmatched = escaped(match.unmatched);
    const QStringList unused = escaped(match.unused);

    QStringList parts;
    if (!matched.isEmpty())
        parts << coloured(QStringLiteral("#27AE60"), QStringLiteral("已匹配 %1 个占位符").arg(matched.size()));
    if (!unmatched.isEmpty())
        parts << coloured(
            QStringLiteral("#E74C3C"), QStringLiteral("未匹配的占位符: %1").arg(unmatched.join(QStringLiteral(", "))));
    if (!unused.isEmpty()) {
        QString names = unused.mid(0, 5).join(QStringLiteral(", "));
        if (unused.size() > 5)
            names += QStringLiteral(" 等");
        parts << coloured(QStringLiteral("#F39C12"), QStringLiteral("未使用的列: %1").arg(names));
    }
    match_label->setText(parts.join(QStringLiteral("&nbsp;&nbsp;|&nbsp;&nbsp;")));
}

namespace {

// A near miss as written, a line break shown as "↵".
QString shown_miss(const NearMiss& miss)
{
    QString text = miss.text;
    return text.replace(QLatin1Char('\n'), QStringLiteral("↵"));
}

// Everything the template check found, one per line.
QString check_details(const std::vector<PlaceholderSite>& skipped, const std::vector<NearMiss>& misses)
{
    QStringList parts;
    if (!skipped.empty()) {
        QStringList lines;
        for (const PlaceholderSite& site : skipped)
            lines << QStringLiteral("%1 — %2").arg(placeholder_token(site.text), place_name(site.where));
        parts << QStringLiteral("以下占位符位于默认不会填写的位置:\n") + lines.join(QLatin1Char('\n'))
                + QStringLiteral("\n勾选「同时填写文本框、首页/偶数页页眉页脚、脚注和尾注」可一并填写（批注除外）。");
    }
    if (!misses.empty()) {
        QStringList lines;
        for (const NearMiss& miss : misses) {
            lines << QStringLiteral("%1 — %2%3")
                         .arg(shown_miss(miss), place_name(miss.where),
                             miss.suggest.isEmpty() ? QString()
                                                    : QStringLiteral("，应为 %1").arg(placeholder_token(miss.suggest)));
        }
        parts << QStringLiteral("可能写错的占位符:\n") + lines.join(QLatin1Char('\n'));
    }
    return parts.join(QStringLiteral("\n\n"));
}

} // namespace

void MainWindow::_update_template_check()
{
    // Worked out once for the line and its tooltip.
    const std::vector<PlaceholderSite> skipped = word_handler.template_check.skipped();
    const std::vector<NearMiss> misses = near_misses(word_handler.template_check, excel_handler.get_headers());
    QStringList lines;
    if (!skipped.empty()) {
        QStringList places;
        for (const PlaceholderSite& site : skipped) {
            if (!places.contains(place_name(site.where)))
                places << place_name(site.where);
        }
        const QString where = places.size() > 2
            ? places.mid(0, 2).join(QStringLiteral("、")) + QStringLiteral("等位置")
            : places.join(QStringLiteral("、"));
        lines << QStringLiteral("另有 %1 处占位符位于%2，默认不会填写")
                     .arg(skipped.size())
                     .arg(where.toHtmlEscaped());
    }
    if (!misses.empty()) {
        // "【姓名】（应为 [姓名]）", or the text alone without a suggestion; each once.
        QStringList described;
        for (const NearMiss& miss : misses) {
            QString text = shown_miss(miss);
            if (!miss.suggest.isEmpty())
                text += QStringLiteral("（应为 %1）").arg(placeholder_token(miss.suggest));
            if (!described.contains(text))
                described << text;
        }
        QString shown = described.mid(0, 3).join(QStringLiteral("、"));
        if (described.size() > 3)
            shown += QStringLiteral(" 等");
        lines << QStringLiteral("可能写错的占位符: %1").arg(shown.toHtmlEscaped());
    }
    if (lines.isEmpty()) {
        check_label->clear();
        check_label->setToolTip(QString());
        check_label->setVisible(false);
        return;
    }
    check_label->setText(coloured(QStringLiteral("#F39C12"), lines.join(QStringLiteral("<br>")))
        + QStringLiteral(" <a href=\"details\" style=\"color:#3498DB;\">详情</a>"));
    QString tip = check_details(skipped, misses).toHtmlEscaped();
    tip.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    check_label->setToolTip(QStringLiteral("<qt>%1</qt>").arg(tip));
    check_label->setVisible(true);
}

QString MainWindow::_template_check_details() const
{
    return check_details(word_handler.template_check.skipped(),
        near_misses(word_handler.template_check, excel_handler.get_headers()));
}

void MainWindow::_browse_output_dir()
{
    const QString folder = dialogs::existing_directory(this, QStringLiteral("选择输出目录"), last_folder);
    if (folder.isEmpty())
        return;
    last_folder = folder;
    output_dir_edit->setText(folder);
}

void MainWindow::_on_naming_changed(int index)
{
    // One merged document has no per-row names to choose.
    const bool merging = merge_check->isChecked();
    naming_combo->setEnabled(!merging);
    naming_column_combo->setEnabled(!merging && index != 1);
}

void MainWindow::_on_displayed_text_changed(bool on)
{
    // The preview, the naming columns and the match all follow the texts.
    try {
        excel_handler.set_displayed_text(on);
    } catch (const EngineError& error) {
        dialogs::critical(this, QStringLiteral("错误"), QStringLiteral("加载工作表失败:\n%1").arg(error.message()));
        const QSignalBlocker blocker(displayed_text_check);
        displayed_text_check->setChecked(excel_handler.displayed_text);
        return;
    }
    if (!excel_handler.workbook)
        return;
    _update_preview();
    _update_naming_columns();
    _update_match_status();
}

void MainWindow::_update_naming_columns()
{
    naming_column_combo->clear();
    naming_column_combo->addItems(excel_handler.get_headers());
    if (naming_column_combo->count() > 0)
        naming_column_combo->setCurrentIndex(0);
}

// ---------------------------------------------------------------- generation

void MainWindow::_create_generate_controls(QVBoxLayout* layout)
{
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    btn_generate = make_button(QStringLiteral("开始生成"), QStringLiteral("btnGenerate"));
    btn_generate->setMinimumHeight(42);
    btn_stop = make_button(QStringLiteral("停止"), QStringLiteral("btnStop"));
    btn_stop->setMinimumHeight(42);
    btn_stop->setEnabled(false);
    buttons->addWidget(btn_generate);
    buttons->addWidget(btn_stop);
    buttons->addStretch();
    layout->addLayout(buttons);

    progress_bar = new QProgressBar;
    progress_bar->setObjectName(QStringLiteral("progressBar"));
    progress_bar->setValue(0);
    progress_bar->setTextVisible(true);
    layout->addWidget(progress_bar);

    layout->addWidget(new QLabel(QStringLiteral("生成日志:")));
    // A batch logs thousands of lines a second: a plain-text view lays out only
    // the lines in sight (a rich-text one lays out every line it is given),
    // and the time stamps keep their colour as character formats.
    log_text = new QPlainTextEdit;
    log_text->setObjectName(QStringLiteral("logText"));
    log_text->setReadOnly(true);
    log_text->setMaximumHeight(130);
    layout->addWidget(log_text);
    m_log_timer = new QTimer(this);
    m_log_timer->setSingleShot(true);
    connect(m_log_timer, &QTimer::timeout, this, &MainWindow::_flush_log);

    connect(btn_generate, &QPushButton::clicked, this, &MainWindow::_start_generate);
    connect(btn_stop, &QPushButton::clicked, this, &MainWindow::_stop_generate);
}

void MainWindow::_start_generate()
{
    if (const std::optional<QString> missing = missing_input(excel_handler, word_handler)) {
        dialogs::warning(this, QStringLiteral("提示"), *missing);
        return;
    }
    const OutputFormat format = output_format_from_index(format_combo->currentIndex());
    if (const std::optional<QString> unavailable = unavailable_format(format)) {
        dialogs::warning(this, QStringLiteral("提示"), *unavailable);
        return;
    }
    const QString namingColumn = naming_column_combo->count() > 0 ? naming_column_combo->currentText() : QString();
    BatchPlan plan = plan_batch(excel_handler, word_handler, output_dir_edit->text(),
        naming_rule_from_index(naming_combo->currentIndex()), namingColumn,
        fill_all_check->isChecked() ? FillPlaces::Every : FillPlaces::Default);
    plan.output_format = format;
    plan.merge = merge_check->isChecked();
    const OutputFolder folder = create_output_folder(plan);
    if (folder.status == OutputFolder::Status::NoDefault) {
        dialogs::warning(this, QStringLiteral("提示"), folder.message);
        return;
    }
    if (plan.output_dir_is_default)
        output_dir_edit->setText(plan.output_dir);
    if (folder.status == OutputFolder::Status::CannotCreate) {
        dialogs::critical(this, QStringLiteral("错误"), folder.message);
        return;
    }
    if (!plan.unmatched.isEmpty()
        && !dialogs::question(this, QStringLiteral("占位符未完全匹配"), unmatched_question(plan.unmatched))) {
        return;
    }
    if (!plan.left_unfilled.empty()
        && !dialogs::question(this, QStringLiteral("部分占位符不会填写"), unfilled_question(plan.left_unfilled))) {
        return;
    }

    m_pending_log.clear();
    m_pending_progress = {};
    log_text->clear();
    progress_bar->setValue(0);
    progress_bar->setMaximum(plan.data.row_count());

    release_worker();
    worker = make_worker(plan);
    connect(worker.get(), &GenerateWorker::progress_signal, this, &MainWindow::_on_progress);
    connect(worker.get(), &GenerateWorker::log_signal, this, &MainWindow::_on_log);
    connect(worker.get(), &GenerateWorker::finished_signal, this, &MainWindow::_on_generate_finished);

    btn_generate->setEnabled(false);
    btn_stop->setEnabled(true);
    statusBar()->showMessage(QStringLiteral("正在生成..."));
    worker->start();
}

void MainWindow::_stop_generate()
{
    if (worker && worker->isRunning()) {
        worker->stop();
        btn_stop->setEnabled(false);
        statusBar()->showMessage(QStringLiteral("正在停止..."));
    }
}

void MainWindow::_on_progress(int current, int total)
{
    // The bar repaints itself at once whenever its value shows a change:
    // rows that come close together move it once, with the log.
    m_pending_progress = {current, total};
    _show_pending(current == total);
}

void MainWindow::_on_log(const QString& message)
{
    // Thousands of lines a second: the clock is read as text once a second.
    const qint64 second = QDateTime::currentMSecsSinceEpoch() / 1000;
    if (second != m_log_stamp_second) {
        m_log_stamp_second = second;
        m_log_stamp = QLatin1Char('[') + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(']');
    }
    m_pending_log << m_log_stamp << message;
    _show_pending(false);
}

void MainWindow::_show_pending(bool now)
{
    if (now || !m_log_shown.isValid() || m_log_shown.elapsed() >= kLogIntervalMs)
        _flush_log();
    else if (!m_log_timer->isActive())
        m_log_timer->start(static_cast<int>(kLogIntervalMs - m_log_shown.elapsed()));
}

void MainWindow::_flush_log()
{
    m_log_timer->stop();
    m_log_shown.start();
    if (m_pending_progress.second > 0) {
        progress_bar->setMaximum(m_pending_progress.second);
        progress_bar->setValue(m_pending_progress.first);
        m_pending_progress = {};
    }
    if (m_pending_log.isEmpty())
        return;
    // One paragraph per line, written as text: file names and error texts are
    // shown as written, never read as markup, and nothing is parsed.
    QTextCursor cursor(log_text->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    QTextCharFormat stampFormat;
    stampFormat.setForeground(QColor(0x6C, 0x70, 0x86));
    const QTextCharFormat textFormat;
    for (int i = 0; i + 1 < m_pending_log.size(); i += 2) {
        if (cursor.position() > 0)
            cursor.insertBlock(QTextBlockFormat(), textFormat);
        cursor.insertText(m_pending_log[i], stampFormat);
        cursor.insertText(QLatin1Char(' ') + m_pending_log[i + 1], textFormat);
    }
    cursor.endEditBlock();
    m_pending_log.clear();
    QScrollBar* bar = log_text->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void MainWindow::_on_generate_finished(bool success, const QString& message)
{
    _flush_log();
    btn_generate->setEnabled(true);
    btn_stop->setEnabled(false);
    statusBar()->showMessage(message);
    if (success)
        dialogs::information(this, QStringLiteral("完成"), message);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (worker && worker->isRunning()) {
        if (!dialogs::question(this, QStringLiteral("确认退出"), QStringLiteral("正在生成文档，确定退出吗？"))) {
            event->ignore();
            return;
        }
        worker->stop();
        worker->wait(kCloseWaitMs);
    }
    excel_handler.close();
    event->accept();
}
