#include "InfoDialogs.h"

#include "AppInfo.h"
#include "Theme.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

// Shared by the closing buttons of both dialogs; each button sets its own size, since the sheet
// gives none.
const char kButtonStyle[] = "QPushButton { background-color: #3498db; color: white; border: none; border-radius: 6px; "
                            "font-size: 14px; font-weight: bold; } QPushButton:hover { background-color: #2980b9; }";

// The label has no parent yet: it must be put into a layout, which passes it to the dialog, or
// nobody deletes it.
QLabel* styled_label(const QString& text, const QString& style)
{
    auto* label = new QLabel(text);
    label->setStyleSheet(style);
    return label;
}

// Rich text for plain lines: shown as written, with the given line height.
QString lines_as_html(const QString& text, int lineHeightPercent)
{
    // Escaping comes before the line breaks are inserted, or the <br> tags would be escaped too:
    // "a<b\nc" becomes "a&lt;b<br>c". pre-wrap keeps the leading spaces that indent some guide
    // lines. The text is filled in last, so a percent sign followed by a digit inside it is not
    // taken for a place marker.
    return QStringLiteral("<p style=\"line-height:%1%; white-space:pre-wrap;\">%2</p>")
        .arg(lineHeightPercent)
        .arg(text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
}

// The parent places the dialog over its window. Deleting the dialog earlier is fine, since a
// QObject removes itself from its parent when it is destroyed.
QDialog* new_dialog(QWidget* parent, const QString& title)
{
    auto* dialog = new QDialog(parent);
    dialog->setWindowTitle(title);
    dialog->setWindowIcon(APP_ICON);
    // Removes the "?" button that Windows may put in a dialog's title bar, and leaves the other
    // flags as they were.
    dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // Makes the dialog modal also when it is opened with show(), which returns at once, and not
    // just with exec().
    dialog->setModal(true);
    return dialog;
}

} // namespace

const QList<GuideSection>& usage_guide_sections()
{
    static const QList<GuideSection> sections = {
        {QStringLiteral("一、软件简介"),
            {QStringLiteral("Rowquill是一款专业的文档自动化生成软件。它可以根据Excel表格中的数据，自动填充到Word模板中"
                            "对应的占位符位置，实现批量生成Word文档的功能。一行Excel数据对应生成一个Word文档，大幅减少"
                            "手动录入的工作量，提升办公效率。")}},
        {QStringLiteral("二、快速上手"),
            {QStringLiteral("1. 点击左侧「添加Excel文件」按钮，选择包含数据的Excel文件（支持 .xlsx / .xls）"),
                QStringLiteral("2. 点击左侧「添加Word模板」按钮，选择Word模板文件（支持 .docx / .doc）"),
                QStringLiteral("3. 在右侧设置输出目录和文件命名规则"),
                QStringLiteral("4. 点击「开始生成」按钮，即可批量生成Word文档")}},
        {QStringLiteral("三、占位符使用方法"),
            {QStringLiteral("在Word模板中，使用 [列名] 格式的占位符标记需要替换的位置。"), QString(),
                QStringLiteral("示例："), QStringLiteral("  Excel表头为：姓名、部门、职位、薪资"),
                QStringLiteral(
                    "  Word模板中写入：尊敬的 [姓名] ，您已被 [部门] 录用，职位为 [职位] ，薪资为 [薪资] 元。"),
                QString(), QStringLiteral("生成时，每个 [列名] 会被自动替换为Excel对应列的数据。"),
                QStringLiteral("占位符支持以下位置："), QStringLiteral("  · 正文段落中的占位符"),
                QStringLiteral("  · Word表格中的占位符"), QStringLiteral("  · 页眉页脚中的占位符")}},
        {QStringLiteral("四、文件管理"),
            {QStringLiteral("· 支持同时添加多个Excel文件和Word模板"),
                QStringLiteral("· 点击文件列表中的项目可加载预览"), QStringLiteral("· 双击文件可快速加载并切换"),
                QStringLiteral("· 支持删除选中的文件或清空全部文件"),
                QStringLiteral("· 文件类型以不同图标标识（绿色=E，橙色=W）")}},
        {QStringLiteral("五、Excel数据预览"),
            {QStringLiteral("· 加载Excel后自动显示工作表列表，可切换工作表"),
                QStringLiteral("· 表格上方有标题行时，在「表头所在行」中选择列名所在的行，其上的行不读取"),
                QStringLiteral("· 预览区展示前20行数据，方便确认数据内容"),
                QStringLiteral("· 右侧「占位符匹配」区域自动检测占位符与表头的对应关系"),
                QStringLiteral("  ✓ 绿色 = 已匹配  ✗ 红色 = 未匹配  — 灰色 = Excel列未使用")}},
        {QStringLiteral("六、输出设置"),
            {QStringLiteral("· 输出目录：点击「浏览」选择生成文件的保存位置"), QStringLiteral("· 文件命名方式："),
                QStringLiteral("  - 按列值命名：使用指定列的值作为文件名（如用姓名列命名）"),
                QStringLiteral("  - 按序号命名：使用 1.docx、2.docx 的格式"),
                QStringLiteral("  - 列值+序号：列值作为前缀，序号防重名（如 张三_1.docx）"),
                QStringLiteral("  - 按模式命名：如 {部门}-{姓名}，{序号} 为行号，{模板} 为模板名"),
                QStringLiteral("· 生成范围：全部、按行号（如 2-5,9,12-）或按某列的值筛选；不在范围内的行在预览中为灰色"),
                QStringLiteral("· 「预览」只生成选中的一行并打开，确认无误后再「开始生成」"),
                QStringLiteral("· 重名自动追加序号，不会覆盖已有文件")}},
        {QStringLiteral("七、按格式填写"),
            {QStringLiteral("· 在模板中写 [列名:格式] 按格式填写该列的值："),
                QStringLiteral("  - [金额:大写] → 壹万贰仟叁佰肆拾伍元陆角柒分"),
                QStringLiteral("  - [金额:中文数字] → 一万二千三百四十五点六七；[金额:小写] → 12,345.67"),
                QStringLiteral("  - Excel 格式代码，如 [金额:#,##0.00]、[日期:yyyy年m月d日]、[比例:0.0%]")}},
        {QStringLiteral("八、每行一张图片或二维码"),
            {QStringLiteral("· 在模板中放一张图片占位，调好大小和位置，把它的替换文字设为 [照片]（Word：右键「编辑替换文字」）"),
                QStringLiteral("· 每行显示「照片」列写明的图片文件：如 照片/张三.jpg（相对于 Excel 文件所在的文件夹）或完整路径"),
                QStringLiteral("· 支持 JPEG、PNG、GIF、BMP，按原比例缩放到图片框内并居中；单元格为空时留空"),
                QStringLiteral("· 替换文字写 [二维码:网址] 则画出「网址」列文字的二维码"),
                QStringLiteral("· 开始生成前会列出图片文件找不到的行，确认后再继续")}},
        {QStringLiteral("九、明细行（报价单、发货单、对账单）"),
            {QStringLiteral("· 把明细放在同一个工作簿的另一个工作表中（第一行是列名），如「报价明细」"),
                QStringLiteral("· 在模板表格的一行中写 [报价明细.品名]、[报价明细.单价:#,##0.00] 等，这一行按每份文档的明细行重复"),
                QStringLiteral("· 明细表中「对应列」与数据行同名列相同的行属于这份文档；默认为两表第一个相同的列名，可在匹配结果下方更改"),
                QStringLiteral("· 没有明细的文档中这一行被删去；明细行不能是各页重复的标题行"),
                QStringLiteral("· 示例：examples 文件夹中的「报价单模板.docx」和「报价单.xlsx」")}},
        {QStringLiteral("十、注意事项"),
            {QStringLiteral("· 确保Excel表头名称与Word模板中占位符名称完全一致（区分大小写）"),
                QStringLiteral("· .doc 格式文件需要本机安装 Microsoft Word 才能自动转换"),
                QStringLiteral("· .xls 格式文件需要旧版格式读取组件（本软件已内置，无需另外安装）"),
                QStringLiteral("· 生成大量文档时请耐心等待，进度条会实时显示进度"),
                QStringLiteral("· 建议先用少量数据测试，确认模板和占位符正确后再批量生成")}},
    };
    return sections;
}

std::unique_ptr<QDialog> make_usage_guide(QWidget* parent)
{
    // Held by the smart pointer from the start, so the dialog and the widgets already placed in it
    // are freed if building it throws.
    std::unique_ptr<QDialog> dialog(new_dialog(parent, QStringLiteral("使用说明")));
    // A minimum, not a fixed size: the guide can be enlarged, and the extra height goes to the
    // scroll area.
    dialog->setMinimumSize(620, 580);
    dialog->setStyleSheet(QStringLiteral("QDialog { background-color: #ffffff; }"));
    auto* layout = new QVBoxLayout(dialog.get());
    // No margins and no spacing, so that the title and button bars reach the dialog's edges and
    // touch the text between them.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* titleBar = new QFrame;
    titleBar->setObjectName(QStringLiteral("guideTitleBar"));
    titleBar->setFixedHeight(50);
    // The rule names the frame by its object name. QLabel derives from QFrame, so a rule for
    // QFrame would also give the title label the background and the bottom line. Renaming the
    // object without this selector loses the style.
    titleBar->setStyleSheet(
        QStringLiteral("#guideTitleBar { background-color: #f8f9fb; border-bottom: 1px solid #dce1e8; }"));
    auto* titleLayout = new QHBoxLayout(titleBar);
    titleLayout->setContentsMargins(20, 0, 20, 0);
    titleLayout->addWidget(styled_label(
        QStringLiteral("使用说明"), QStringLiteral("font-size: 18px; font-weight: bold; color: #2c3e50;")));
    titleLayout->addStretch();
    layout->addWidget(titleBar);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("guideScroll"));
    // Lets the content take the viewport's width, which the wrapping labels need. Without it the
    // content would keep its own size, and with the horizontal bar switched off the part sticking
    // out could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Setting any of the scroll bar's style means drawing all of it by the sheet. The zero-height
    // add-line and sub-line rules take away the arrow buttons, and the page rules leave the track
    // plain.
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea { background-color: #ffffff; border: none; }"
                       "QScrollBar:vertical { width: 8px; background: #f0f2f5; border-radius: 4px; }"
                       "QScrollBar::handle:vertical { background: #c0c5ce; border-radius: 4px; min-height: 30px; }"
                       "QScrollBar::handle:vertical:hover { background: #a0a5ae; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("guideContent"));
    // Limited to this widget by name, so the section titles inside keep the tinted background set
    // on them below.
    content->setStyleSheet(QStringLiteral("#guideContent { background-color: #ffffff; }"));
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(28, 20, 28, 20);
    contentLayout->setSpacing(16);
    // One title label and one body label per section, stacked in order; a new section in the list
    // needs no change here.
    for (const GuideSection& section : usage_guide_sections()) {
        QLabel* title = styled_label(section.title,
            QStringLiteral("font-size: 15px; font-weight: bold; color: #2c3e50; "
                           "padding: 8px 12px; background-color: #f0f4f8; border-radius: 6px;"));
        title->setObjectName(QStringLiteral("guideSectionTitle"));
        // The section becomes a single label: its lines are joined by newlines, which
        // lines_as_html() turns into breaks, so an empty line between two others gives two breaks
        // in a row. 180 is the line height in percent.
        QLabel* body = styled_label(lines_as_html(section.lines.join(QLatin1Char('\n')), 180),
            QStringLiteral("font-size: 13px; color: #555555; padding: 4px 12px;"));
        body->setObjectName(QStringLiteral("guideSectionBody"));
        // States the format outright, so Qt does not have to guess from the text whether it is
        // markup.
        body->setTextFormat(Qt::RichText);
        // Long lines must wrap, as there is no horizontal scrolling.
        body->setWordWrap(true);
        contentLayout->addWidget(title);
        contentLayout->addWidget(body);
    }
    contentLayout->addSpacing(10);
    // Done once the content has its layout, which QScrollArea requires: a layout added afterwards
    // would leave the content invisible. The scroll area owns the content from here on.
    scroll->setWidget(content);
    // The only part with a stretch factor; the bars above and below have fixed heights of 50 and
    // 55.
    layout->addWidget(scroll, 1);

    auto* buttonBar = new QFrame;
    buttonBar->setObjectName(QStringLiteral("guideButtonBar"));
    buttonBar->setFixedHeight(55);
    // Selected by object name for the same reason as the title bar: the rule must not spread to
    // the widgets inside.
    buttonBar->setStyleSheet(
        QStringLiteral("#guideButtonBar { background-color: #f8f9fb; border-top: 1px solid #dce1e8; }"));
    auto* buttonLayout = new QHBoxLayout(buttonBar);
    buttonLayout->setContentsMargins(20, 0, 20, 0);
    // Takes up the free width and pushes the button to the right edge.
    buttonLayout->addStretch();
    auto* ok = new QPushButton(QStringLiteral("我知道了"));
    ok->setFixedSize(120, 36);
    ok->setStyleSheet(QString::fromUtf8(kButtonStyle));
    // The dialog is both sender's ancestor and receiver, so the connection cannot outlast it.
    // accept() hides the dialog and ends exec() but does not delete it.
    QObject::connect(ok, &QPushButton::clicked, dialog.get(), &QDialog::accept);
    buttonLayout->addWidget(ok);
    layout->addWidget(buttonBar);
    return dialog;
}

std::unique_ptr<QDialog> make_about_box(QWidget* parent)
{
    std::unique_ptr<QDialog> dialog(new_dialog(parent, QStringLiteral("关于我们")));
    // Fixed, as nothing here scrolls: a longer text has to fit into this size, or the numbers must
    // grow with it.
    dialog->setFixedSize(480, 380);
    // The label colour is a default only: a colour in a label's own style sheet wins over the one
    // set on the dialog.
    dialog->setStyleSheet(QStringLiteral("QDialog { background-color: #ffffff; } QLabel { color: #2c3e50; }"));
    auto* layout = new QVBoxLayout(dialog.get());
    layout->setContentsMargins(30, 25, 30, 20);
    layout->setSpacing(12);

    // Adds a widget at its preferred width, centred. The separator line below bypasses this,
    // because a line aligned that way would shrink to its small preferred width instead of
    // spanning the box.
    auto centred = [&](QWidget* widget) { layout->addWidget(widget, 0, Qt::AlignHCenter); };
    centred(styled_label(
        QString::fromUtf8(APP_NAME), QStringLiteral("font-size: 20px; font-weight: bold; color: #2c3e50;")));
    centred(styled_label(QStringLiteral("版本：V%1").arg(QString::fromUtf8(APP_VERSION)),
        QStringLiteral("font-size: 13px; color: #7f8c8d;")));
    auto* rule = new QFrame;
    rule->setFrameShape(QFrame::HLine);
    rule->setMaximumHeight(1);
    // With a border rule the style sheet, not the native frame, draws the line.
    rule->setStyleSheet(QStringLiteral("QFrame { background-color: #dce1e8; border: none; }"));
    layout->addWidget(rule);
    // The text carries its own line break, so the two lines split there and the label needs no
    // word wrap. 160 is the line height in percent, tighter than in the guide.
    QLabel* intro =
        styled_label(lines_as_html(QStringLiteral("本软件是一款高效的文档自动化生成工具，可根据Excel表格数据\n"
                                                  "自动批量填充Word模板，一键生成多份文档，大幅提升办公效率。"),
                         160),
            QStringLiteral("font-size: 13px; color: #555555;"));
    intro->setTextFormat(Qt::RichText);
    // Centres the lines inside the label, while centred() only places the label itself; the
    // shorter line needs both.
    intro->setAlignment(Qt::AlignHCenter);
    centred(intro);
    QLabel* notice =
        styled_label(QString::fromUtf8(PUBLISHER_NOTICE), QStringLiteral("font-size: 12px; color: #95a5a6;"));
    notice->setAlignment(Qt::AlignHCenter);
    centred(notice);
    // Address and name are filled in by one arg() call with two values. Chained calls would search
    // the inserted address again, and a percent-encoded character such as %20 in it could be
    // mistaken for a place marker.
    QLabel* link =
        styled_label(QStringLiteral("<a href=\"%1\" style=\"color: #3498db; text-decoration: none;\">官方网站：%2</a>")
                         .arg(QString::fromUtf8(PUBLISHER_SITE.url), QString::fromUtf8(PUBLISHER_SITE.name)),
            QStringLiteral("font-size: 13px;"));
    link->setObjectName(QStringLiteral("siteLink"));
    // Needed for the anchor to be a link; openExternalLinks below then hands a click to the system
    // instead of only emitting linkActivated().
    link->setTextFormat(Qt::RichText);
    link->setOpenExternalLinks(true); // the system's web browser
    centred(link);
    layout->addSpacing(5);
    auto* row = new QHBoxLayout;
    // Equal stretches on both sides keep the button in the middle.
    row->addStretch();
    auto* ok = new QPushButton(QStringLiteral("确定"));
    ok->setFixedSize(100, 34);
    ok->setStyleSheet(QString::fromUtf8(kButtonStyle));
    QObject::connect(ok, &QPushButton::clicked, dialog.get(), &QDialog::accept);
    row->addWidget(ok);
    row->addStretch();
    layout->addLayout(row);
    return dialog;
}

// Call it once the bar sits in its window: the F1 shortcut is attached to bar->window(), which is
// the bar itself while it has no parent. The connections keep copies of both functions, so the
// caller's may go away, but whatever they refer to must live as long as the bar.
void add_help_menus(QMenuBar* bar, const std::function<void()>& usage_guide, const std::function<void()>& about)
{
    bar->setStyleSheet(menu_bar_style_sheet());
    // Each pair becomes a menu of its own on the bar, in this order, from left to right.
    for (const auto& [title, show] : {std::pair {QStringLiteral("使用说明"), usage_guide},
             std::pair {QStringLiteral("关于我们"), about}}) {
        QMenu* menu = bar->addMenu(title);
        // The menu holds a single action with the menu's own title, so opening the dialog takes
        // two clicks. With the bar as context, the connection ends when the bar is destroyed.
        QObject::connect(menu->addAction(title), &QAction::triggered, bar, show);
    }
    // F1 opens the guide wherever the focus is in the window.
    QObject::connect(new QShortcut(QKeySequence::HelpContents, bar->window()), &QShortcut::activated, bar, usage_guide);
}
