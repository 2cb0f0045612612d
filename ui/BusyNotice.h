#pragma once

#include <QString>

class QStatusBar;

// For work that blocks the window for seconds (a .doc conversion): a wait
// cursor and a status message, both on screen before the work starts. The
// cursor goes with the notice; unless the work is done(), the message before
// it comes back, if nothing has said more meanwhile.
class BusyNotice {
public:
    BusyNotice(QStatusBar* bar, const QString& message);
    ~BusyNotice();
    BusyNotice(const BusyNotice&) = delete;
    BusyNotice& operator=(const BusyNotice&) = delete;

    // The work succeeded: its own message replaces the notice's.
    void done();

private:
    QStatusBar* m_bar;
    QString m_message;
    QString m_before;
    bool m_done = false;
};
