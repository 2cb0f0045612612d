#include "AppInfo.h"
#include "MainWindow.h"
#include "OffscreenFonts.h"
#include "Startup.h"
#include "TestConfig.h"
#include "UserSettings.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLibraryInfo>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QLayout>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

namespace {

// Qt's own translations folder holds its Chinese catalogue while this lives.
// A Qt built for Windows on this machine has no translations: Debian's, of
// the same Qt version, which the Windows package ships too, stand in there
// for the test, and only a catalogue put there is taken away again.
class QtOwnCatalogue {
public:
    QtOwnCatalogue()
        : m_folder(QLibraryInfo::location(QLibraryInfo::TranslationsPath))
    {
        const QString path = m_folder + QStringLiteral("/qtbase_zh_CN.qm");
#ifdef Q_OS_WIN
        if (!QFileInfo::exists(path)) {
            m_madeFolder = !QFileInfo::exists(m_folder) && QDir().mkpath(m_folder);
            m_placed = QFile::copy(QStringLiteral(ROWQUILL_TEST_QT_TRANSLATIONS_DIR "/qtbase_zh_CN.qm"), path);
        }
#endif
        m_ready = QFileInfo::exists(path);
    }
    ~QtOwnCatalogue()
    {
        if (m_placed)
            QFile::remove(m_folder + QStringLiteral("/qtbase_zh_CN.qm"));
        if (m_madeFolder)
            QDir().rmdir(m_folder);
    }
    QtOwnCatalogue(const QtOwnCatalogue&) = delete;
    QtOwnCatalogue& operator=(const QtOwnCatalogue&) = delete;

    const QString& folder() const
    {
        return m_folder;
    }
    bool ready() const
    {
        return m_ready;
    }

private:
    QString m_folder;
    bool m_madeFolder = false;
    bool m_placed = false;
    bool m_ready = false;
};

} // namespace

class TestStartup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(fixture::use_offscreen_fonts(), "no fonts to draw the window's text with");
        fixture::use_private_user_settings();
    }
    void report_data();
    void report();
    void iconFromFolder();
    void iconFallback_data();
    void iconFallback();
    void windowFrame();
    void splitterKeepsLeftPaneInBounds();
    void splitterNeverCollapses();
    void qtTextsInChinese_data();
    void qtTextsInChinese();
    void qtTranslationsSearchOrder_data();
    void qtTranslationsSearchOrder();
};

void TestStartup::report_data()
{
    QTest::addColumn<bool>("xlsx");
    QTest::addColumn<bool>("docx");
    QTest::addColumn<bool>("xls");
    QTest::addColumn<bool>("word");
    QTest::addColumn<bool>("mayContinue");
    QTest::addColumn<QString>("text");

    const QString rule = QString(50, QLatin1Char('='));
    const QString reinstall = QStringLiteral("  重新安装 Rowquill（内置组件: %1）");
#ifdef Q_OS_WIN
    // Any of the offices Windows chooses among at start-up.
    const QString automationStep = QStringLiteral("安装 Microsoft Word（随 Microsoft Office 安装）、WPS Office 或 "
                                                  "LibreOffice 中的任意一个（组件: office-converter）");
    const QString automationItem =
        QStringLiteral("office-converter (支持.doc格式和PDF输出，需安装Microsoft Word、WPS Office或LibreOffice)");
#else
    const QString automationStep = QStringLiteral("sudo apt-get install libreoffice-writer");
    const QString automationItem = QStringLiteral("libreoffice-writer (支持.doc格式，需安装LibreOffice)");
#endif
    auto lines = [](const QStringList& list) { return list.join(QLatin1Char('\n')) + QLatin1Char('\n'); };

    QTest::newRow("everything present") << true << true << true << true << true << QString();
    QTest::newRow("both required missing, optional ignored")
        << false << false << false << false << false
        << lines({rule, QStringLiteral("缺少必要的依赖包:"), QStringLiteral("  - rowquill-xlsx"),
               QStringLiteral("  - rowquill-docx"), QString(), QStringLiteral("请运行以下命令安装:"),
               reinstall.arg(QStringLiteral("rowquill-xlsx rowquill-docx")), rule});
    QTest::newRow("docx engine missing") << true << false << true << true << false
                                         << lines({rule, QStringLiteral("缺少必要的依赖包:"),
                                                QStringLiteral("  - rowquill-docx"), QString(),
                                                QStringLiteral("请运行以下命令安装:"),
                                                reinstall.arg(QStringLiteral("rowquill-docx")), rule});
    QTest::newRow("only word automation missing")
        << true << true << true << false << true
        << lines({rule, QStringLiteral("可选依赖未安装（不影响基本功能）:"), QStringLiteral("  - ") + automationItem,
               QString(), QStringLiteral("安装后可支持旧版格式:"), QStringLiteral("  ") + automationStep, rule});
    QTest::newRow("both optional missing")
        << true << true << false << false << true
        << lines({rule, QStringLiteral("可选依赖未安装（不影响基本功能）:"),
               QStringLiteral("  - rowquill-xls (支持.xls格式)"), QStringLiteral("  - ") + automationItem, QString(),
               QStringLiteral("安装后可支持旧版格式:"),
               reinstall.arg(QStringLiteral("rowquill-xls")) + QStringLiteral("；") + automationStep, rule});
}

void TestStartup::report()
{
    QFETCH(bool, xlsx);
    QFETCH(bool, docx);
    QFETCH(bool, xls);
    QFETCH(bool, word);
    QFETCH(bool, mayContinue);
    QFETCH(QString, text);
    // The flags are set by hand, so a row can describe a machine with other components than the
    // one running the test.
    Capabilities caps;
    caps.has_xlsx_reader = xlsx;
    caps.has_docx_engine = docx;
    caps.has_xls_reader = xls;
    caps.has_word_automation = word;
    const CapabilityReport report = capability_report(caps);
    QCOMPARE(report.may_continue, mayContinue);
    QCOMPARE(report.text, text);
}

void TestStartup::iconFromFolder()
{
    QTemporaryDir dir;
    QImage image(32, 32, QImage::Format_ARGB32);
    // One flat colour keeps the sampled centre pixel independent of scaling, and three different
    // channel values would expose swapped channels.
    image.fill(QColor(0x12, 0x34, 0x56));
    QVERIFY(image.save(dir.filePath(QStringLiteral("icon.ico")), "ICO"));
    const QIcon icon = _get_app_icon(dir.path());
    QCOMPARE(icon.pixmap(32, 32).toImage().pixelColor(16, 16), QColor(0x12, 0x34, 0x56));
}

void TestStartup::iconFallback_data()
{
    QTest::addColumn<QByteArray>("content");
    // Empty content tells the test to write no file at all.
    QTest::newRow("no icon file") << QByteArray();
    QTest::newRow("unreadable icon file") << QByteArray("not an icon at all");
}

void TestStartup::iconFallback()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    if (!content.isEmpty()) {
        // The file object closes at the end of this block, so the bytes are on disk before the
        // icon is looked up.
        QFile file(dir.filePath(QStringLiteral("icon.ico")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const QIcon expected = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
    const QIcon icon = _get_app_icon(dir.path());
    QVERIFY(!icon.isNull());
    // QIcon has no equality operator, so rendered pixels are compared. The null check alone would
    // not do, since an icon made from an unreadable file can still be non-null.
    QCOMPARE(icon.pixmap(32, 32).toImage(), expected.pixmap(32, 32).toImage());
}

void TestStartup::windowFrame()
{
    MainWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Rowquill"));
    QCOMPARE(window.minimumSize(), QSize(900, 600));
    QCOMPARE(window.size(), QSize(1200, 900));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("就绪  |  占位符格式: [列名]"));

    const auto* left = window.findChild<QScrollArea*>(QStringLiteral("leftScroll"));
    const auto* right = window.findChild<QScrollArea*>(QStringLiteral("rightScroll"));
    // Stops here if either object name is not found, before the pointers are used.
    QVERIFY(left && right);
    for (const QScrollArea* area : {left, right}) {
        QVERIFY(area->widgetResizable());
        QCOMPARE(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(area->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    }
    QCOMPARE(left->widget()->objectName(), QStringLiteral("leftPanel"));
    QCOMPARE(right->widget()->objectName(), QStringLiteral("rightPanel"));
    QCOMPARE(left->minimumWidth(), 260);
    QCOMPARE(left->maximumWidth(), 420);
    // QWIDGETSIZE_MAX is Qt's default maximum, so the right area has no upper width limit.
    QCOMPARE(right->maximumWidth(), QWIDGETSIZE_MAX);

    const auto* splitter = window.findChild<QSplitter*>();
    QVERIFY(splitter);
    QCOMPARE(splitter->orientation(), Qt::Horizontal);
    QCOMPARE(splitter->handleWidth(), 1);
    QCOMPARE(splitter->widget(0), left);
    // The right pane: the settings' scroll area, under it the batch controls.
    QWidget* pane = splitter->widget(1);
    QCOMPARE(right->parentWidget(), pane);
    QCOMPARE(pane->layout()->count(), 2);
    QCOMPARE(pane->layout()->itemAt(0)->widget(), right);
    QCOMPARE(pane->layout()->itemAt(1)->widget()->objectName(), QStringLiteral("generationBar"));

    // The splitter's sizes are read only once the window is shown and laid out.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // 280 + 920 fill the 1200-pixel window less the 1-pixel handle.
    QCOMPARE(splitter->sizes(), (QList<int> {280, 919}));
    // The window refuses to shrink below its minimum.
    window.resize(400, 300);
    QCOMPARE(window.size(), QSize(900, 600));
}

void TestStartup::splitterKeepsLeftPaneInBounds()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* splitter = window.findChild<QSplitter*>();
    // The requests lie outside the left pane's limits on purpose: 100 is raised to the minimum
    // 260, and 800 below is cut to the maximum 420.
    splitter->setSizes({100, 1100});
    QCOMPARE(splitter->sizes().at(0), 260);
    splitter->setSizes({800, 400});
    QCOMPARE(splitter->sizes().at(0), 420);
}

void TestStartup::qtTextsInChinese_data()
{
    // Where the catalogue is: a folder of its own (as beside the program),
    // under which name, and whether Qt's install folder is searched after it.
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<bool>("qtFolder");
    QTest::addColumn<bool>("chinese");
    QTest::newRow("beside the program") << QStringLiteral("qtbase_zh_CN.qm") << false << true;
    // The same catalogue is copied under the other file name, so the lookup has to accept both
    // names.
    QTest::newRow("merged by windeployqt") << QStringLiteral("qt_zh_CN.qm") << false << true;
    // With no catalogue named, the temporary folder stays empty and only the second folder can
    // supply the texts.
    QTest::newRow("Qt's own folder") << QString() << true << true;
    QTest::newRow("nowhere") << QString() << false << false;
}

void TestStartup::qtTextsInChinese()
{
    QFETCH(QString, catalogue);
    QFETCH(bool, qtFolder);
    QFETCH(bool, chinese);
    const QtOwnCatalogue qtOwn;
    QVERIFY2(qtOwn.ready(), "Qt's Chinese translations (qttranslations5-l10n) are needed");
    const QString installed = qtOwn.folder();
    QTemporaryDir beside;
    if (!catalogue.isEmpty())
        QVERIFY(QFile::copy(installed + QStringLiteral("/qtbase_zh_CN.qm"), beside.filePath(catalogue)));
    QStringList folders {beside.path()};
    if (qtFolder)
        folders << installed;

    QTranslator* translator = install_qt_translations(*QCoreApplication::instance(), folders);
    QCOMPARE(translator != nullptr, chinese);
    QMessageBox box(QMessageBox::Question, QStringLiteral("确认"), QStringLiteral("确定清空所有文件吗？"),
        QMessageBox::Yes | QMessageBox::No);
    QFileDialog chooser;
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    const auto* lookIn = chooser.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    QVERIFY(lookIn);
    const QString yes = box.button(QMessageBox::Yes)->text();
    const QString lookInText = lookIn->text();
    const QString cancel = chooser.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->text();
    if (translator) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    QCOMPARE(yes, chinese ? QStringLiteral("是(&Y)") : QStringLiteral("&Yes"));
    QCOMPARE(lookInText, chinese ? QStringLiteral("查找范围：") : QStringLiteral("Look in:"));
    QCOMPARE(cancel, chinese ? QStringLiteral("取消") : QStringLiteral("Cancel"));
}

void TestStartup::qtTranslationsSearchOrder_data()
{
    QTest::addColumn<bool>("besideProgram");
    // Both folders hold the catalogue in this row, so it proves precedence and not mere
    // availability.
    QTest::newRow("beside the program first") << true;
    QTest::newRow("then Qt's own folder") << false;
}

void TestStartup::qtTranslationsSearchOrder()
{
    // The default folders: "translations" beside the program (as windeployqt
    // lays it out), then Qt's own.
    QFETCH(bool, besideProgram);
    const QtOwnCatalogue qtOwn;
    QVERIFY2(qtOwn.ready(), "Qt's Chinese translations (qttranslations5-l10n) are needed");
    const QString installed = qtOwn.folder();
    QDir beside(QCoreApplication::applicationDirPath() + QStringLiteral("/translations"));
    QVERIFY2(!beside.exists(), qPrintable(beside.path()));
    // Gone again however the row ends: a folder left there would be found by every later run.
    const auto removeBeside = qScopeGuard([&] { beside.removeRecursively(); });
    if (besideProgram) {
        QVERIFY(beside.mkpath(QStringLiteral(".")));
        QVERIFY(QFile::copy(
            installed + QStringLiteral("/qtbase_zh_CN.qm"), beside.filePath(QStringLiteral("qtbase_zh_CN.qm"))));
    }
    QTranslator* translator = install_qt_translations(*QCoreApplication::instance());
    const QString used = translator ? QFileInfo(translator->filePath()).absolutePath() : QString();
    if (translator) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    QCOMPARE(used, QDir::cleanPath(besideProgram ? beside.absolutePath() : installed));
}

void TestStartup::splitterNeverCollapses()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* splitter = window.findChild<QSplitter*>();
    // Handle 1 sits between panes 0 and 1; handle 0 exists but is always hidden.
    QSplitterHandle* handle = splitter->handle(1);
    // The 1-px handle dragged with the mouse far past either edge.
    for (const int distance : {-2000, 2000, -2000}) {
        const QPoint start(0, handle->height() / 2);
        const QPoint end = start + QPoint(distance, 0);
        QTest::mousePress(handle, Qt::LeftButton, {}, start);
        // A move event names no changed button and reports the left one as held; the handle
        // ignores moves without it.
        QMouseEvent move(QEvent::MouseMove, end, handle->mapToGlobal(end), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(handle, &move);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, end);
        const QList<int> sizes = splitter->sizes();
        QVERIFY2(sizes.at(0) >= 260 && sizes.at(0) <= 420, qPrintable(QString::number(sizes.at(0))));
        // A collapsed pane reports size 0.
        QVERIFY(sizes.at(1) > 0);
        QVERIFY(window.file_list->isVisible() && window.btn_clear->isVisible());
    }
}

// Creates the QApplication that widgets need and runs the slots. The moc include after it is
// required because a Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestStartup)
#include "TestStartup.moc"
