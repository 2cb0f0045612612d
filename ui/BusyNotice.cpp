#include "BusyNotice.h"

#include <QApplication>
#include <QStatusBar>

BusyNotice::BusyNotice(QStatusBar* bar, const QString& message)
    : m_bar(bar)
    , m_message(message)
    , m_before(bar->currentMessage())
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_bar->showMessage(message);
    // Drawn now, and sent to the screen, before the window stops answering:
    // the message, and the window under a just-closed chooser.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

BusyNotice::~BusyNotice()
{
    if (m_done)
        return;
    QApplication::restoreOverrideCursor();
    if (m_bar->currentMessage() == m_message)
        m_bar->showMessage(m_before);
}

void BusyNotice::done()
{
    if (!m_done)
        QApplication::restoreOverrideCursor();
    m_done = true;
}
