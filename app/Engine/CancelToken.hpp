#pragma once

#include <mutex>

namespace quorvex {

// A cancelled flag shared by whoever starts a long job (a progress sheet's Cancel button) and the
// worker that polls it. Once set it stays set.
class CancelToken {
public:
    void cancel() {
        std::lock_guard guard(lock_);
        cancelled_ = true;
    }
    bool isCancelled() const {
        std::lock_guard guard(lock_);
        return cancelled_;
    }

private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
};

} // namespace quorvex
