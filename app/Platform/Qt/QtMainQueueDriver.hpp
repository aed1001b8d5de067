#pragma once

#include <QObject>

#include "Platform/Dispatch.hpp"

namespace quorvex {

// Serves the main queue from the Qt event loop of the thread that created it.
class QtMainQueueDriver final : public QObject, public Dispatch::MainQueueDriver {
    Q_OBJECT
public:
    void post(Dispatch::Task task) override;
    void postAfter(std::chrono::nanoseconds delay, Dispatch::Task task) override;
};

} // namespace quorvex
