/*
 * Hands a function to the Qt GUI thread as a queued call and blocks the worker until that call has
 * run or been discarded. The lambda owns an Answer whose destructor marks the shared Request
 * answered and wakes the waiter, so a call Qt drops without running still ends the wait. The
 * worker checks for an interruption request every 50 ms. On one it marks the request abandoned,
 * and the queued call then returns without running fn.
 */
#include "platform/qt/gui_wait.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace fw {

namespace {

struct Request {
    std::mutex mutex;
    std::condition_variable cv;
    bool answered = false;
    bool ran = false;
    bool abandoned = false;  // the worker stopped waiting
};

// Answers the request when the function that carries it is destroyed,
// whether it ran or was dropped, so the worker never waits for nothing.
struct Answer {
    explicit Answer(std::shared_ptr<Request> r) : request(std::move(r)) {}
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    std::shared_ptr<Request> request;
    ~Answer() {
        std::lock_guard lock(request->mutex);
        request->answered = true;
        request->cv.notify_all();
    }
};

}  // namespace

bool RunOnGuiThreadAndWait(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    // Waiting here would deadlock, since a queued call runs only when this thread gets back to its
    // event loop.
    if (QThread::currentThread() == app->thread()) {
        fn();
        return true;
    }
    auto request = std::make_shared<Request>();
    {
        auto answer = std::make_shared<Answer>(request);
        QMetaObject::invokeMethod(
            app,
            [answer = std::move(answer), fn = std::move(fn)] {
                {
                    std::lock_guard lock(answer->request->mutex);
                    // Checked under the lock, so fn cannot start once the worker has set
                    // abandoned. If fn has already started, the worker may still give up while it
                    // runs.
                    if (answer->request->abandoned) return;
                }
                fn();
                std::lock_guard lock(answer->request->mutex);
                answer->request->ran = true;
            },
            Qt::QueuedConnection);
    }
    QThread* self = QThread::currentThread();
    std::unique_lock lock(request->mutex);
    while (!request->answered) {
        request->cv.wait_for(lock, std::chrono::milliseconds(50));
        // Checked only after each timed wait, so a stop request is seen within about 50 ms.
        if (!request->answered && self->isInterruptionRequested()) {
            request->abandoned = true;
            return false;
        }
    }
    // False when the call was destroyed without running fn.
    return request->ran;
}

}  // namespace fw
