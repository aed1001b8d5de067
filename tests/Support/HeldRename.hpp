#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "Engine/FileWriter.hpp"

namespace quorvex::testing {

// Holds a write to one destination at its rename, as a slow final flush would (step check: before
// the destination is compared with what it was), or as a rename that is slow to start would (step
// rename: after every check), or before it first looks at the destination, as a slow start would
// (step start), so that a test can act on the destination in that moment as another program may;
// writes to other files pass. It releases on destruction at the latest.
class HeldRename {
public:
    explicit HeldRename(const std::string& destination, FileWriter::WriteStep at = FileWriter::WriteStep::check)
        : state_(std::make_shared<State>()) {
        FileWriter::setWriteStepHook([state = state_, held = canonical(destination), at](const std::string& target,
                                                                                       FileWriter::WriteStep step) {
            if (step != at || canonical(target) != held) return;
            std::unique_lock guard(state->lock);
            state->holding = true;
            state->changed.wait(guard, [&] { return state->released; });
        });
    }
    ~HeldRename() {
        release();
        FileWriter::setWriteStepHook({});
    }
    HeldRename(const HeldRename&) = delete;
    HeldRename& operator=(const HeldRename&) = delete;

    // Whether a write waits at its rename now.
    bool holds() const {
        std::lock_guard guard(state_->lock);
        return state_->holding && !state_->released;
    }
    void release() {
        std::lock_guard guard(state_->lock);
        state_->released = true;
        state_->changed.notify_all();
    }

private:
    struct State {
        mutable std::mutex lock;
        std::condition_variable changed;
        bool holding = false;
        bool released = false;
    };
    static std::string canonical(const std::string& path) { return std::filesystem::weakly_canonical(path).string(); }
    std::shared_ptr<State> state_;
};

} // namespace quorvex::testing
