#include "platform/qt/pool_threads.h"

#include <QThreadPool>
#include <latch>
#include <memory>

#include "platform/fatal_signals.h"

namespace fw {

void StartPoolThreadsBlocked() {
    const GuardedSignalsBlocked blocked;
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    const int count = pool->maxThreadCount();
    // Each task waits for all the others, so each needs a thread of its own.
    auto ready = std::make_shared<std::latch>(count);
    for (int i = 0; i < count; ++i) pool->start([ready] { ready->arrive_and_wait(); });
    ready->wait();
}

}  // namespace fw
