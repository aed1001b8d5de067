#include "Platform/Qt/QtMainQueueDriver.hpp"

#include <QMetaObject>
#include <QTimer>

namespace quorvex {

void QtMainQueueDriver::post(Dispatch::Task task) {
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void QtMainQueueDriver::postAfter(std::chrono::nanoseconds delay, Dispatch::Task task) {
    auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(delay);
    // QTimer must be started on the driver's thread; hop there first.
    QMetaObject::invokeMethod(
        this, [this, milliseconds, task = std::move(task)]() mutable { QTimer::singleShot(milliseconds, this, std::move(task)); },
        Qt::QueuedConnection);
}

} // namespace quorvex
