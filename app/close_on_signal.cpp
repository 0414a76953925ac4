/*
 * Lets SIGUSR1 close the window through a self-pipe: the signal handler only writes one byte, and
 * a QSocketNotifier on the read end runs the close on the Qt event loop. While close() waits on
 * its modal question, a 2 ms timer looks for the box, writes the time to the stamp file and clicks
 * OK.
 */
#include "app/close_on_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <cerrno>

namespace fw {

namespace {

// Read and write ends of the self-pipe; -1 until created, which also marks setup as done.
int g_pipe[2] = {-1, -1};

// Runs in signal context, so it only writes one byte and restores errno; with the pipe
// nonblocking, a full pipe drops the byte.
void OnUsr1(int) {
    const int saved = errno;
    const unsigned char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void CloseOnUsr1IfAsked(QWidget* window) {
    const QString stampFile = qEnvironmentVariable("FWUPGRADE_TEST_CLOSE_ON_USR1");
    if (!window || stampFile.isEmpty()) return;
    // A second call, or a pipe that cannot be made, leaves everything as it is.
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [notifier, window, stampFile] {
        unsigned char byte = 0;
        if (::read(g_pipe[0], &byte, 1) != 1) return;
        // The notifier is turned off after the first byte, so later signals close nothing.
        notifier->setEnabled(false);
        // The question comes up inside close(): a timer of the nested loop
        // clicks its OK as soon as it is shown.
        auto* answer = new QTimer(window);
        answer->setInterval(2);
        QObject::connect(answer, &QTimer::timeout, answer, [answer, stampFile] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
                answer->stop();
                QFile stamp(stampFile);
                if (stamp.open(QIODevice::WriteOnly))
                    stamp.write(QByteArray::number(QDateTime::currentMSecsSinceEpoch() * 1000));
                stamp.close();
                ok->click();
            }
        });
        answer->start();
        window->close();
        // close() returns after the box is answered; stopping here also ends the timer when no box
        // came up.
        answer->stop();
    });
    struct sigaction sa {};
    sa.sa_handler = OnUsr1;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART makes calls the signal interrupts resume rather than fail with EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &sa, nullptr);
}

}  // namespace fw
