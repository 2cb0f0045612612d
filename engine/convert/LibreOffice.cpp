#include "convert/LibreOffice.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString libreoffice_launcher()
{
    QString found = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(QStringLiteral("libreoffice"));
    return found;
}

QString libreoffice_office_program()
{
    const QString launcher = libreoffice_launcher();
    if (launcher.isEmpty())
        return launcher;
    // The launcher is usually a symbolic link to a shell script that starts
    // oosplash, which in turn starts soffice.bin as its child: ending the
    // launcher's process would leave the office running.
    const QFileInfo real(QFileInfo(launcher).canonicalFilePath());
    const QFileInfo office(real.dir().filePath(QStringLiteral("soffice.bin")));
    return office.isFile() && office.isExecutable() ? office.filePath() : launcher;
}

QString libreoffice_install_hint()
{
    return QStringLiteral("sudo apt-get install libreoffice-writer");
}
