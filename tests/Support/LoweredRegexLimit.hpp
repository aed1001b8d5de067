#pragma once

#include "Search/RegexWatch.hpp"

namespace quorvex::testing {

// Lowers the engine's step limit for one test, so that a runaway pattern fails within
// milliseconds; the limit is put back when the guard goes.
class LoweredRegexLimit {
public:
    explicit LoweredRegexLimit(int32_t steps = 20) : saved_(RegexWatch::stepLimit()) { RegexWatch::setStepLimit(steps); }
    ~LoweredRegexLimit() { RegexWatch::setStepLimit(saved_); }
    LoweredRegexLimit(const LoweredRegexLimit&) = delete;
    LoweredRegexLimit& operator=(const LoweredRegexLimit&) = delete;

private:
    int32_t saved_;
};

} // namespace quorvex::testing
