#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <unicode/regex.h>

namespace quorvex {

// Bounds the work of the regular-expression engine, so that a runaway pattern (nested repetition
// on a long line, a back reference that retries every split) fails instead of running for hours.
// The bound is counted in the engine's own steps, through its match callback, from the start of a
// find to its end: each find (up to the next match, or to the end of the text it may search) gets
// the whole budget, and the count does not depend on the machine's load. One watch serves one
// matcher on one thread.
class RegexWatch {
public:
    // About ten seconds of matching on a typical machine (a step is a quarter of a millisecond
    // or so): far beyond what a usable pattern spends on one find, even over a whole 4 MiB stretch
    // without a match.
    static constexpr int32_t defaultStepLimit = 40'000;
    // The one limit every use of the engine gets; tests lower it.
    static int32_t stepLimit();
    static void setStepLimit(int32_t steps);
    // How often the engine has asked any watch so far (it asks every few thousand steps): a test
    // that sees it grow knows a find is under way, not about to start.
    static int64_t checksMade();

    // keepGoing, when given, is asked at the same times: answering false ends the find as stopped
    // by the caller (a cancelled or stopped operation), not as a failure.
    explicit RegexWatch(std::function<bool()> keepGoing = nullptr);
    RegexWatch(const RegexWatch&) = delete;
    RegexWatch& operator=(const RegexWatch&) = delete;

    // Installs the watch as the matcher's match callback.
    void attach(icu::RegexMatcher& matcher, UErrorCode& status);
    // Gives the next find the whole budget again.
    void restart() { baseline_ = -1; }
    // A find's status with a time-out told apart from a stop: U_REGEX_TIME_OUT when the watch
    // ended it for running past the limit.
    UErrorCode outcome(UErrorCode status) const;

private:
    static UBool U_CALLCONV check(const void* context, int32_t steps);

    std::function<bool()> keepGoing_;
    int32_t limit_;
    int32_t baseline_ = -1; // the engine's step count when the current find began
    bool timedOut_ = false;
};

// Ends a find before the first start position at or beyond `end`, noting it in pausedAt (the
// find then fails with U_REGEX_STOPPED_BY_CALLER): a search over a long text returns stretch by
// stretch, and goes on with a region that begins at pausedAt, exactly as one search would.
struct RegexPause {
    int64_t end = 0;
    int64_t pausedAt = -1;

    void attach(icu::RegexMatcher& matcher, UErrorCode& status);
};

// The sentence shown when the engine gave up during a match (a time-out, an exhausted
// backtracking stack, …).
std::string regexFailureSentence(UErrorCode error);

} // namespace quorvex
