#pragma once

#include "TestConfig.h"

#include <QByteArray>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QString>

namespace fixture {

// Qt's offscreen platform on Windows draws with the fonts of one folder only:
// QT_QPA_FONTDIR, else lib/fonts in Qt's own folder, which no build of Qt
// has, and then every text is drawn blank (a check that looks at drawn text
// sees none). Wine passes no QT_ variable on to a Windows program, so the
// folder is set here: the CJK fonts' folder given at configure time. The
// system platforms (and Linux's offscreen one, through fontconfig) have the
// system's fonts. Call it before any text is laid out (initTestCase); it
// returns whether there are fonts to draw with.
inline bool use_offscreen_fonts()
{
#ifdef Q_OS_WIN
    if (QGuiApplication::platformName() == QLatin1String("offscreen") && qEnvironmentVariableIsEmpty("QT_QPA_FONTDIR"))
        qputenv("QT_QPA_FONTDIR", QFile::encodeName(QStringLiteral(ROWQUILL_TEST_FONT_DIR)));
#endif
    return !QFontDatabase().families().isEmpty();
}

} // namespace fixture
