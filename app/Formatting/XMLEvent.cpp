#include "Formatting/XMLEvent.hpp"

#include <string_view>

namespace quorvex {

std::optional<bool> XMLTag::preservesSpace() const {
    for (auto attribute = attributes.rbegin(); attribute != attributes.rend(); ++attribute) {
        if (stringView(bytes(attribute->name)) != "xml:space") continue;
        ByteRange inner{attribute->value.lowerBound + 1, attribute->value.upperBound - 1};
        std::string_view value = stringView(bytes(inner));
        if (value == "preserve") return true;
        if (value == "default") return false;
        return std::nullopt;
    }
    return std::nullopt;
}

int64_t XMLEvent::size() const {
    struct Sizer {
        int64_t operator()(const Whitespace& e) const { return int64_t(e.bytes.size()); }
        int64_t operator()(const Characters& e) const { return int64_t(e.bytes.size()); }
        int64_t operator()(const XMLTag& e) const { return int64_t(e.raw.size()); }
        int64_t operator()(const XMLEndTag& e) const { return int64_t(e.raw.size()); }
        int64_t operator()(const MarkupBegin&) const { return 0; }
        int64_t operator()(const MarkupBytes& e) const { return int64_t(e.bytes.size()); }
        int64_t operator()(const MarkupEnd&) const { return 0; }
    };
    return std::visit(Sizer{}, value);
}

} // namespace quorvex
