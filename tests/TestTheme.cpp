#include "AppInfo.h"
#include "Dialogs.h"
#include "InfoDialogs.h"
#include "MainWindow.h"
#include "OffscreenFonts.h"
#include "UserSettings.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleFactory>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QtTest>

#include <algorithm>

namespace {

// The colour a widget is painted with near its top edge, inside its padding.
QColor background_of(QWidget* widget)
{
    // Samples the middle of the fifth pixel row: below a thin border and above the text, so that
    // neither changes the colour.
    const QImage image = widget->grab().toImage();
    return image.pixelColor(image.width() / 2, 4);
}

// The lightness (0-255) of the darkest pixel of a list row as drawn.
int darkest_in_row(const QAbstractItemView* view, const QImage& image, int row)
{
    const qreal scale = image.width() / qreal(view->viewport()->width());
    const QRect rect = view->visualRect(view->model()->index(row, 0));
    const QRect pixels = QRectF(QPointF(rect.topLeft()) * scale, QSizeF(rect.size()) * scale).toRect();
    int result = 255;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            if (image.rect().contains(x, y))
                result = std::min(result, QColor(image.pixel(x, y)).lightness());
        }
    }
    return result;
}

// The labels hold rich text. The document drops the markup and turns both paragraphs and line
// breaks into "\n", so tests can compare or split the text by lines.
QString plain_text(const QLabel* label)
{
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText().replace(QChar(0x2028), QLatin1Char('\n'));
}

// Searches all levels below the parent and keeps the order in which the children are found.
// Callers pick sections by index, so bodies[2] has to be the third section.
QList<QLabel*> labels_named(QWidget* parent, const QString& name)
{
    QList<QLabel*> found;
    for (QLabel* label : parent->findChildren<QLabel*>()) {
        if (label->objectName() == name)
            found.append(label);
    }
    return found;
}

} // namespace

class TestTheme : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(fixture::use_offscreen_fonts(), "no fonts to draw the window's text with"); }
    void init()
    {
        dialogs::testing::enable();
        fixture::use_private_user_settings();
    }
    void cleanup()
    {
        const QStringList problems = dialogs::testing::take_problems();
        dialogs::testing::disable();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }
    void menus();
    void usageGuide();
    void aboutBox();
    void dialogsAreModal_data();
    void dialogsAreModal();
    void themeColours();
    void chineseFont_data();
    void chineseFont();
    void unavailableChoicesGreyed_data();
    void unavailableChoicesGreyed();
};

void TestTheme::menus()
{
    MainWindow window;
    QStringList titles;
    for (QAction* menu : window.menuBar()->actions()) {
        titles << menu->text();
        // Each menu holds a single action with the menu's own text. dialogsAreModal relies on this
        // when it triggers the first action.
        QCOMPARE(menu->menu()->actions().size(), 1);
        QCOMPARE(menu->menu()->actions().first()->text(), menu->text());
    }
    QCOMPARE(titles, (QStringList {QStringLiteral("使用说明"), QStringLiteral("关于我们")}));
}

void TestTheme::usageGuide()
{
    const std::unique_ptr<QDialog> guide = make_usage_guide(nullptr);
    QCOMPARE(guide->windowTitle(), QStringLiteral("使用说明"));
    QVERIFY(guide->isModal());
    QVERIFY(!(guide->windowFlags() & Qt::WindowContextHelpButtonHint));

    const QList<QLabel*> titles = labels_named(guide.get(), QStringLiteral("guideSectionTitle"));
    const QList<QLabel*> bodies = labels_named(guide.get(), QStringLiteral("guideSectionBody"));
    QStringList titleTexts;
    for (const QLabel* title : titles)
        titleTexts << title->text();
    QCOMPARE(titleTexts,
        (QStringList {QStringLiteral("一、软件简介"), QStringLiteral("二、快速上手"),
            QStringLiteral("三、占位符使用方法"), QStringLiteral("四、文件管理"), QStringLiteral("五、Excel数据预览"),
            QStringLiteral("六、输出设置"), QStringLiteral("七、按格式填写"), QStringLiteral("八、每行一张图片或二维码"),
            QStringLiteral("九、明细行（报价单、发货单、对账单）"), QStringLiteral("十、注意事项")}));
    QCOMPARE(plain_text(bodies[2]),
        QStringLiteral(
            "在Word模板中，使用 [列名] 格式的占位符标记需要替换的位置。\n\n示例：\n  "
            "Excel表头为：姓名、部门、职位、薪资\n"
            "  Word模板中写入：尊敬的 [姓名] ，您已被 [部门] 录用，职位为 [职位] ，薪资为 [薪资] 元。\n\n"
            "生成时，每个 [列名] 会被自动替换为Excel对应列的数据。\n占位符支持以下位置：\n  · 正文段落中的占位符\n"
            "  · Word表格中的占位符\n  · 页眉页脚中的占位符"));
    QCOMPARE(plain_text(bodies[4]).split(QLatin1Char('\n')).last(),
        QStringLiteral("  ✓ 绿色 = 已匹配  ✗ 红色 = 未匹配  — 灰色 = Excel列未使用"));
    const QStringList notes = plain_text(bodies.last()).split(QLatin1Char('\n'));
    QCOMPARE(notes.size(), 5);
    QCOMPARE(notes[1], QStringLiteral("· .doc 格式文件需要本机安装 Microsoft Word 才能自动转换"));
    QVERIFY(notes[2].startsWith(QStringLiteral("· .xls 格式文件需要旧版格式读取组件")));
    QCOMPARE(notes[4], QStringLiteral("· 建议先用少量数据测试，确认模板和占位符正确后再批量生成"));
    for (const QLabel* body : bodies)
        QVERIFY(body->wordWrap());

    // Vertical scrolling only: the labels wrap at the dialog's width.
    auto* scroll = guide->findChild<QScrollArea*>(QStringLiteral("guideScroll"));
    QCOMPARE(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    guide->resize(620, 580);
    guide->show();
    QVERIFY(QTest::qWaitForWindowExposed(guide.get()));
    QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
    QVERIFY(bodies[0]->width() <= scroll->viewport()->width());
}

void TestTheme::aboutBox()
{
    const std::unique_ptr<QDialog> about = make_about_box(nullptr);
    QCOMPARE(about->windowTitle(), QStringLiteral("关于我们"));
    QVERIFY(!(about->windowFlags() & Qt::WindowContextHelpButtonHint));
    QStringList texts;
    for (const QLabel* label : about->findChildren<QLabel*>())
        texts << label->text();
    QVERIFY(texts.contains(QStringLiteral("Rowquill")));
    QVERIFY(texts.contains(QStringLiteral("版本：V1.0.0")));
    QVERIFY(texts.contains(QString::fromUtf8(PUBLISHER_NOTICE)));
    auto* link = about->findChild<QLabel*>(QStringLiteral("siteLink"));
    QVERIFY(link->openExternalLinks());
    QVERIFY(link->text().contains(QStringLiteral("href=\"%1\"").arg(QString::fromUtf8(PUBLISHER_SITE.url))));
    QVERIFY(plain_text(link).startsWith(QStringLiteral("官方网站：%1").arg(QString::fromUtf8(PUBLISHER_SITE.name))));
    // The dividing line has no name to search for. QLabel is a QFrame too, so the search also
    // returns the labels; the maximum height of 1 tells the line apart.
    QFrame* rule = nullptr;
    for (QFrame* frame : about->findChildren<QFrame*>()) {
        if (frame->maximumHeight() == 1)
            rule = frame;
    }
    QVERIFY(rule);
    about->show();
    QVERIFY(QTest::qWaitForWindowExposed(about.get()));
    const QImage line = rule->grab().toImage();
    // Reads row 0 directly, since the line is one pixel high and background_of samples further
    // down.
    QCOMPARE(line.pixelColor(line.width() / 2, 0), QColor(QStringLiteral("#dce1e8")));
    QCOMPARE(about->findChild<QPushButton*>()->text(), QStringLiteral("确定"));
}

void TestTheme::dialogsAreModal_data()
{
    // The position in the menu bar, in the order that menus() checks: 0 is the guide, 1 the about
    // box.
    QTest::addColumn<int>("menu");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("button");
    QTest::newRow("usage guide") << 0 << QStringLiteral("使用说明") << QStringLiteral("我知道了");
    QTest::newRow("about") << 1 << QStringLiteral("关于我们") << QStringLiteral("确定");
}

void TestTheme::dialogsAreModal()
{
    QFETCH(int, menu);
    QFETCH(QString, title);
    QFETCH(QString, button);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QString seenTitle;
    bool seenModal = false;
    // Runs inside the dialog's own event loop: the menu action returns only after this.
    QTimer::singleShot(0, [&]() {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // With no dialog open the title stays empty and the comparison below fails.
        if (!dialog)
            return;
        seenTitle = dialog->windowTitle();
        seenModal = dialog->isModal() && dialog->parentWidget() == &window;
        for (QPushButton* candidate : dialog->findChildren<QPushButton*>()) {
            // This click is what closes the dialog. If no button had the expected text, the dialog
            // would stay open and trigger() would not return.
            if (candidate->text() == button)
                candidate->click();
        }
    });
    window.menuBar()->actions().at(menu)->menu()->actions().first()->trigger();
    QCOMPARE(seenTitle, title);
    QVERIFY(seenModal);
    // The button really closed the dialog, so no modal window is left to block the main one.
    QVERIFY(!QApplication::activeModalWidget());
}

void TestTheme::themeColours()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The generate button turns grey while a batch runs; the stop button is
    // pale until there is something to stop.
    const QColor generateReady = background_of(window.btn_generate);
    window.btn_generate->setEnabled(false);
    QCOMPARE(background_of(window.btn_generate), QColor(QStringLiteral("#C0C0C0")));
    QVERIFY(generateReady != QColor(QStringLiteral("#C0C0C0")));
    const QColor stopIdle = background_of(window.btn_stop);
    window.btn_stop->setEnabled(true);
    QVERIFY(background_of(window.btn_stop) != stopIdle);
    // The file list's pane is white against the grey window, as the window shows it.
    const QImage shown = window.grab().toImage();
    for (const auto& [name, colour] : {std::pair {"leftPanel", "#FFFFFF"}, std::pair {"rightPanel", "#F0F2F5"}}) {
        const auto* pane = window.findChild<QWidget*>(QString::fromLatin1(name));
        QVERIFY(pane);
        QCOMPARE(shown.pixelColor(pane->mapTo(&window, QPoint(4, 4))), QColor(QString::fromLatin1(colour)));
    }
    // The log pane is dark, so its lines read like a console, and so is its scroll bar.
    QVERIFY(background_of(window.log_text).lightness() < 64);
    for (int line = 0; line < 40; ++line)
        window._on_log(QStringLiteral("已生成: 员工%1.docx").arg(line + 1));
    QScrollBar* logBar = window.log_text->verticalScrollBar();
    QTRY_VERIFY(logBar->isVisible());
    const QImage bar = logBar->grab().toImage();
    int lightest = 0;
    for (int y = 0; y < bar.height(); ++y)
        lightest = std::max(lightest, bar.pixelColor(bar.width() / 2, y).lightness());
    QVERIFY2(lightest < 100, qPrintable(QString::number(lightest)));
    for (QLineEdit* field : {window.excel_path_edit, window.word_path_edit, window.output_dir_edit})
        QVERIFY(field->isReadOnly());

    // The panels' padded fields stay in the panels: a chooser opened over the
    // window (its new folder's name editor sits in a list row) keeps the
    // toolkit's own fields.
    QDialog chooser(&window);
    auto* inChooser = new QLineEdit(&chooser);
    QVERIFY2(inChooser->sizeHint().height() < window.excel_path_edit->sizeHint().height(),
        qPrintable(QStringLiteral("%1 and %2 pixels high")
                       .arg(inChooser->sizeHint().height())
                       .arg(window.excel_path_edit->sizeHint().height())));
}

void TestTheme::chineseFont_data()
{
    QTest::addColumn<QString>("widget");
    QTest::newRow("panels") << QStringLiteral("fileList");
    QTest::newRow("buttons") << QStringLiteral("btnGenerate");
    QTest::newRow("log") << QStringLiteral("logText");
}

void TestTheme::chineseFont()
{
    // Chinese is drawn in the first of the theme's fonts that this machine
    // has with Chinese in it (Microsoft YaHei on Windows, a CJK font's
    // Simplified Chinese face elsewhere), never in whatever the system falls
    // back to.
    QFETCH(QString, widget);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto* shown = window.findChild<QWidget*>(widget);
    QVERIFY(shown);
    const QFont font = shown->font();
    const QStringList chinese = QFontDatabase().families(QFontDatabase::SimplifiedChinese);
    QString expected;
    for (const QString& family : font.families()) {
        const auto here = std::find_if(chinese.begin(), chinese.end(),
            [&](const QString& name) { return name.compare(family, Qt::CaseInsensitive) == 0; });
        if (here != chinese.end()) {
            expected = *here;
            break;
        }
    }
    QVERIFY2(!expected.isEmpty(),
        qPrintable(
            QStringLiteral("none of %1 is here with Chinese in it").arg(font.families().join(QStringLiteral(", ")))));
    QTextLayout layout(QStringLiteral("生成完成，成功"), font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList drawnWith;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        if (!drawnWith.contains(run.rawFont().familyName()))
            drawnWith << run.rawFont().familyName();
    }
    QCOMPARE(drawnWith, QStringList {expected});
}

void TestTheme::unavailableChoicesGreyed_data()
{
    // Windows' styles draw a list's rows otherwise than Fusion (Linux's and
    // the tests'): each this build has.
    QTest::addColumn<QString>("style");
    const QStringList styles = QStyleFactory::keys();
    for (const char* style : {"windowsvista", "windows", "fusion"}) {
        if (styles.contains(QLatin1String(style), Qt::CaseInsensitive))
            QTest::newRow(style) << QString::fromLatin1(style);
    }
}

void TestTheme::unavailableChoicesGreyed()
{
    // In an open list a choice that cannot be made (PDF without an office)
    // looks it: pale text beside the dark text of one that can.
    QFETCH(QString, style);
    const QString before = QApplication::style()->objectName();
    QVERIFY(QApplication::setStyle(style));
    const auto restore = qScopeGuard([&] { QApplication::setStyle(before); });
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QComboBox* combo = window.format_combo;
    auto* model = qobject_cast<QStandardItemModel*>(combo->model());
    QVERIFY(model && model->rowCount() == 3);
    model->item(1)->setEnabled(false);
    model->item(2)->setEnabled(true);
    combo->showPopup();
    QAbstractItemView* list = combo->view();
    QTRY_VERIFY(list->isVisible());
    const QImage image = list->viewport()->grab().toImage();
    combo->hidePopup();
    const int unavailable = darkest_in_row(list, image, 1);
    const int available = darkest_in_row(list, image, 2);
    QVERIFY2(available < 100, qPrintable(QString::number(available)));
    QVERIFY2(unavailable > 150, qPrintable(QString::number(unavailable)));
}

// These tests need a full QApplication, as they create and show widgets.
QTEST_MAIN(TestTheme)
#include "TestTheme.moc"
