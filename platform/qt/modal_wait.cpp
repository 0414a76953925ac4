#include "platform/qt/modal_wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <thread>

namespace fw {

void WaitRepainting(int ms) {
    if (!QCoreApplication::instance()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    QEventLoop loop;
    QTimer end;
    end.setSingleShot(true);
    end.setTimerType(Qt::PreciseTimer);
    QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
    end.start(ms);
    // Socket notifiers are not held back by every event dispatcher: the
    // flag asks for it where it is honoured.
    loop.exec(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
    // The program may be ending (the loop was told to quit early): the
    // search still gets its whole window.
    while (end.isActive()) {
        const int left = end.remainingTime();
        if (left <= 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(left));
    }
}

void PaintPending() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                    QEventLoop::ExcludeSocketNotifiers);
}

}  // namespace fw
