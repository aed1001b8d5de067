#include "Formatting/XMLEvent.hpp"

#include <string_view>

namespace quorvex {

std::optional<bool> XMLTag::preservesSpaceAmong(ByteView raw, std::span<const Attribute> attributes) {
    auto text = [&](ByteRange range) { return stringView(raw.subspan(size_t(range.lowerBound), size_t(range.count()))); };
    for (auto attribute = attributes.rbegin(); attribute != attributes.rend(); ++attribute) {
        if (text(attribute->name) != "xml:space") continue;
        std::string_view value = text({attribute->value.lowerBound + 1, attribute->value.upperBound - 1});
        if (value == "preserve") return true;
        if (value == "default") return false;
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace quorvex
