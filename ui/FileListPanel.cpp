#include "FileListPanel.h"

#include "PanelWidgets.h"

#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

using panel_widgets::make_button;

namespace {

// The values stored under kKindRole. refresh_entries() treats whatever is not kExcel as a Word
// template, so a third kind would need a branch there.
const QString kExcel = QStringLiteral("excel");
const QString kWord = QStringLiteral("word");

// The entry kind of a dropped file, by its extension; empty for anything
// else, folders included.
QString dropped_file_kind(const QString& path)
{
    const QFileInfo info(path);
    // False for a folder and also for a path that does not exist, so neither becomes an entry.
    if (!info.isFile())
        return {};
    // Only what follows the last dot counts, in any case: "report.v2.XLSX" gives "xlsx".
    const QString suffix = info.suffix().toLower();
    if (suffix == QLatin1String("xlsx") || suffix == QLatin1String("xls"))
        return kExcel;
    if (suffix == QLatin1String("docx") || suffix == QLatin1String("doc"))
        return kWord;
    return {};
}

// The paths of the dragged items that lie on this machine; web links are left out. Folders pass
// here and are sorted out later by dropped_file_kind().
QStringList local_files(const QMimeData* mime)
{
    QStringList paths;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    return paths;
}

// Files are only ever copied from: a drop taken as a move (Shift held) would
// have the file manager delete the user's original.
bool accept_as_copy(QDropEvent* event)
{
    // On refusal the event is left untouched, and the caller decides whether to ignore it. The
    // extension is not looked at: a drag holding only a text file is accepted and later counted as
    // ignored.
    if (!(event->possibleActions() & Qt::CopyAction) || local_files(event->mimeData()).isEmpty())
        return false;
    // The action has to be set before a plain accept(); acceptProposedAction() would take whatever
    // the source proposed, a move included.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

// The last folders of `path`'s directory, as few as tell it apart from the
// directories of `others` (files of the same name elsewhere).
QString telling_folders(const QString& path, const QStringList& others)
{
    auto folders = [](const QString& file) {
        return QFileInfo(file).absolutePath().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    };
    // A list shorter than `count` comes back whole, so its length differs from the tail it is
    // compared with and it counts as different.
    auto last = [](const QStringList& list, int count) { return list.mid(std::max(0, int(list.size()) - count)); };
    const QStringList own = folders(path);
    QList<QStringList> theirs;
    for (const QString& other : others)
        theirs << folders(other);
    // Tries one folder, then two, and so on. For /data/a/x/f.xlsx against /data/b/x/f.xlsx, "x"
    // equals "x", then "a/x" differs from "b/x", so "a/x" is returned.
    for (int count = 1; count < own.size(); ++count) {
        const QStringList tail = last(own, count);
        if (std::none_of(theirs.begin(), theirs.end(), [&](const QStringList& t) { return last(t, count) == tail; }))
            return QDir::toNativeSeparators(tail.join(QLatin1Char('/')));
    }
    // Reached when no shorter tail is unique, or when there is at most one folder: /a/f.xlsx
    // against /b/f.xlsx gives the whole "/a", root included.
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
        // The spacing lies on both sides of an item: a viewport of 200 with spacing 2 leaves 196.
        // The height stays as the base class computed it.
        size.setWidth(std::min(size.width(), m_view->viewport()->width() - 2 * m_view->spacing()));
        return size;
    }

private:
    QListView* m_view;
};

} // namespace

FileListPanel::FileListPanel(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("leftPanel"));
    // A QWidget subclass paints the style sheet's background only when asked.
    setAttribute(Qt::WA_StyledBackground, true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);

    auto* title = new QLabel(QStringLiteral("文件列表"));
    title->setObjectName(QStringLiteral("panelTitle"));
    auto* hint = new QLabel(QStringLiteral("添加Excel数据文件和Word模板文件"));
    hint->setObjectName(QStringLiteral("hintLabel"));
    hint->setWordWrap(true);
    // The widgets are created without a parent; the layouts hand them to this panel, which then
    // deletes them.
    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("fileList"));
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSpacing(2);
    // Long names lose their middle, keeping the kind tag and the extension.
    m_list->setTextElideMode(Qt::ElideMiddle);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lays the items out again when the view is resized, so the delegate is asked for widths that
    // fit the new viewport.
    m_list->setResizeMode(QListView::Adjust);
    // The view does not take ownership of a delegate; the parent passed to the constructor does
    // that, and it also keeps m_view valid for the delegate's lifetime.
    m_list->setItemDelegate(new FitWidthDelegate(m_list));
    m_list->installEventFilter(this);
    layout->addWidget(title);
    layout->addWidget(hint);
    layout->addWidget(m_list, 1);

    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(6);
    m_addExcel = make_button(QStringLiteral("添加 Excel 文件"), QStringLiteral("btnAddExcel"));
    m_addWord = make_button(QStringLiteral("添加 Word 模板"), QStringLiteral("btnAddWord"));
    auto* spacer = new QLabel;
    spacer->setFixedHeight(4);
    m_delete = make_button(QStringLiteral("删除选中"), QStringLiteral("btnDelete"));
    m_clear = make_button(QStringLiteral("清空列表"), QStringLiteral("btnClear"));
    buttons->addWidget(m_addExcel);
    buttons->addWidget(m_addWord);
    buttons->addWidget(spacer);
    buttons->addWidget(m_delete);
    buttons->addWidget(m_clear);
    layout->addLayout(buttons);

    m_count = new QLabel(QStringLiteral("共 0 个文件"));
    m_count->setObjectName(QStringLiteral("fileCountLabel"));
    layout->addWidget(m_count);

    // Signals joined to signals: the panel only passes the request on, and whoever owns it decides
    // what happens.
    connect(m_addExcel, &QPushButton::clicked, this, &FileListPanel::add_excel_clicked);
    connect(m_addWord, &QPushButton::clicked, this, &FileListPanel::add_word_clicked);
    connect(m_delete, &QPushButton::clicked, this, &FileListPanel::delete_requested);
    connect(m_clear, &QPushButton::clicked, this, &FileListPanel::clear_clicked);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &FileListPanel::entry_double_clicked);
}

bool FileListPanel::add_entry(const QString& path, const QString& kind)
{
    // The comparison is of the exact text, so two spellings of one file would be two entries.
    for (int i = 0; i < m_list->count(); ++i) {
        if (m_list->item(i)->data(kPathRole).toString() == path)
            return false;
    }
    auto* item = new QListWidgetItem;
    item->setData(kPathRole, path);
    item->setData(kKindRole, kind);
    m_list->addItem(item);
    // All labels are rebuilt, not just the new one: an older entry with the same file name now
    // needs its folders shown too.
    refresh_entries();
    update_count();
    return true;
}

QList<FileListPanel::Entry> FileListPanel::take_selected()
{
    QList<Entry> taken;
    // selectedItems() returns a list of its own, so taking items out of the widget does not
    // disturb the loop.
    for (QListWidgetItem* item : m_list->selectedItems()) {
        taken.append({item->data(kPathRole).toString(), item->data(kKindRole).toString()});
        m_failed.remove(taken.last().path);
        // takeItem() gives up ownership, hence the delete. The path and kind must be read before
        // this, as the item is gone afterwards.
        delete m_list->takeItem(m_list->row(item));
    }
    refresh_entries();
    update_count();
    return taken;
}

void FileListPanel::clear_entries()
{
    m_list->clear();
    // Failure reasons go with the entries, but the loaded paths stay: a file still marked as
    // loaded turns bold again when it is added back.
    m_failed.clear();
    update_count();
}

bool FileListPanel::is_empty() const
{
    return m_list->count() == 0;
}

void FileListPanel::mark_loaded(const QString& workbook, const QString& template_path)
{
    // Both paths are replaced on each call, so the one that has not changed must be passed again
    // or its entry loses its bold face.
    m_loadedWorkbook = workbook;
    m_loadedTemplate = template_path;
    m_failed.remove(workbook);
    m_failed.remove(template_path);
    refresh_entries();
}

void FileListPanel::refresh_entries()
{
    QHash<QString, QStringList> byName;
    for (int i = 0; i < m_list->count(); ++i) {
        const QString path = m_list->item(i)->data(kPathRole).toString();
        byName[QFileInfo(path).fileName()] << path;
    }
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem* item = m_list->item(i);
        const QString path = item->data(kPathRole).toString();
        const bool excel = item->data(kKindRole).toString() == kExcel;
        const QString name = QFileInfo(path).fileName();
        QString text = (excel ? QStringLiteral("[Excel]  ") : QStringLiteral("[Word]   ")) + name;
        QStringList namesakes = byName.value(name);
        if (namesakes.size() > 1) {
            namesakes.removeOne(path);
            text += QStringLiteral("（%1）").arg(telling_folders(path, namesakes));
        }
        item->setText(text);
        QFont font = item->font();
        font.setBold(path == (excel ? m_loadedWorkbook : m_loadedTemplate));
        item->setFont(font);
        const auto failed = m_failed.constFind(path);
        // A file that would not load is red, with the reason under the pointer.
        item->setForeground(QColor(failed != m_failed.constEnd() ? QStringLiteral("#E74C3C")
                : excel                                          ? QStringLiteral("#27AE60")
                                                                 : QStringLiteral("#3498DB")));
        const QString shown = QDir::toNativeSeparators(path);
        item->setToolTip(failed != m_failed.constEnd() ? shown + QLatin1Char('\n') + failed.value() : shown);
    }
}

void FileListPanel::show_drop_target(bool on)
{
    // DragMove arrives repeatedly during a drag; without this check each one would restyle the
    // list. A property never set reads as false.
    if (m_list->property("dropTarget").toBool() == on)
        return;
    m_list->setProperty("dropTarget", on);
    // A dynamic property changes the style only once the style is applied again.
    m_list->style()->unpolish(m_list);
    m_list->style()->polish(m_list);
}

void FileListPanel::mark_failed(const QString& path, const QString& error)
{
    // Replaces an earlier reason for the same path. The path need not be in the list: the reason
    // then shows if the file is added later.
    m_failed.insert(path, error);
    refresh_entries();
}

void FileListPanel::update_count()
{
    m_count->setText(QStringLiteral("共 %1 个文件").arg(m_list->count()));
}

void FileListPanel::watch_drops(QWidget* window)
{
    m_dropTarget = window;
    // Events of the window reach eventFilter() before the window's own handlers.
    window->installEventFilter(this);
}

void FileListPanel::add_dropped_files(const QStringList& paths)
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
        // The result is not used: a file already listed is not counted as ignored and can still be
        // the one to load. Dropping a.xlsx, b.docx, c.xlsx and notes.txt reports c.xlsx, b.docx
        // and 1 ignored.
        add_entry(path, kind);
        (kind == kExcel ? workbook : templatePath) = path;
    }
    // Sent even when nothing was usable; an empty path means no file of that kind was dropped.
    emit files_dropped(workbook, templatePath, ignored);
}

bool FileListPanel::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true keeps the key from the list; keys not handled here go on to it as usual.
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Delete)) {
            emit delete_requested();
            return true;
        }
        // Return or Enter loads the entry, as a double click does.
        if (panel_widgets::is_plain_enter(key) && m_list->currentItem()) {
            emit entry_double_clicked(m_list->currentItem());
            return true;
        }
    }
    if (watched == m_dropTarget) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // While a batch runs the list takes no files.
            const bool taken = isEnabled() && accept_as_copy(static_cast<QDropEvent*>(event));
            if (!taken)
                event->ignore();
            // The highlight follows the answer given to the drag, so a refused drag also clears
            // it.
            show_drop_target(taken);
            return true;
        }
        case QEvent::DragLeave:
            show_drop_target(false);
            return true;
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            // A drop is not followed by DragLeave, so the highlight is cleared here, whether or
            // not the files are taken.
            show_drop_target(false);
            if (isEnabled() && accept_as_copy(drop)) {
                // Taken in once the drop is over, so the file manager is not
                // kept waiting through a load, a .doc conversion or an error box.
                const QStringList paths = local_files(drop->mimeData());
                // The paths are copied into the lambda because the mime data need not outlive the
                // event. With `this` as context, the call is dropped if the panel is destroyed
                // first.
                QTimer::singleShot(0, this, [this, paths] { add_dropped_files(paths); });
            }
            return true;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
