#pragma once

#include <stdexcept>
#include <string>

// QUORVEX_CHECK(condition, rule): states a rule the code relies on and refuses to go on when it
// does not hold, by throwing CheckFailure before anything is changed. Checks are on unless the
// build turns them off (QUORVEX_CHECKS=0, a shipped Release build may); tests always run with
// them on. A condition must have no side effects: it is not evaluated when checks are off.
#ifndef QUORVEX_CHECKS
#define QUORVEX_CHECKS 1
#endif

namespace quorvex {

struct CheckFailure : std::logic_error {
    using std::logic_error::logic_error;
};

[[noreturn]] void failCheck(const char* condition, const char* rule, const char* file, int line);

} // namespace quorvex

#if QUORVEX_CHECKS
#define QUORVEX_CHECK(condition, rule) \
    ((condition) ? void(0) : ::quorvex::failCheck(#condition, rule, __FILE__, __LINE__))
#else
#define QUORVEX_CHECK(condition, rule) void(0)
#endif
