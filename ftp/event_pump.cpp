/*
 * Runs the events waiting on this thread, but only once a Qt application exists.
 */
#include "ftp/event_pump.h"

#include <QCoreApplication>

namespace fw {

void PumpEvents() {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
}

}  // namespace fw
