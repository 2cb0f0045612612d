#include "AppInfo.h"
#include "MainWindow.h"
#include "Startup.h"
#include "WorkerKeeper.h"
#include "convert/PdfWorkFolder.h"

#include <QApplication>
#include <QDir>
#include <QScreen>

int main(int argc, char* argv[])
{
    if (!check_dependencies())
        return 1;

    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(APP_NAME));
    QApplication::setApplicationVersion(QString::fromUtf8(APP_VERSION));
    install_qt_translations(app);
    // What a crashed or killed Rowquill left in the temporary folder.
    remove_leftover_pdf_work_folders(QDir::tempPath());

    APP_ICON = _get_app_icon();
    QApplication::setWindowIcon(APP_ICON);

    int result = 0;
    {
        MainWindow window;
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            window.setGeometry(first_window_geometry(screen->availableGeometry(), window.minimumSize()));
        window.show();
        result = QApplication::exec();
    }
    // A batch still running when the window closed finishes its row first.
    worker_keeper::wait_for_all();
    APP_ICON = QIcon();
    return result;
}
