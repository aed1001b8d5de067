#include "Application/Headless/HeadlessModes.hpp"

namespace quorvex::HeadlessModes {

std::optional<int> run(int, const char* const*) { return std::nullopt; }

} // namespace quorvex::HeadlessModes
