/*
 * Throws CheckFailure with a message of the form "rule (condition, file:line)".
 */
#include "Platform/Check.hpp"

namespace quorvex {

void failCheck(const char* condition, const char* rule, const char* file, int line) {
    throw CheckFailure(std::string(rule) + " (" + condition + ", " + file + ":" + std::to_string(line) + ")");
}

} // namespace quorvex
