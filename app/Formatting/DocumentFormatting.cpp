#include "Formatting/DocumentFormatting.hpp"

#include "Engine/EditedDocument.hpp"

namespace quorvex {

int64_t DocumentFormatting::length() const { return document_.length(); }

Bytes DocumentFormatting::bytes(ByteRange range) const { return document_.bytes(range); }

uint64_t DocumentFormatting::generation() const { return document_.generation(); }

int64_t DocumentFormatting::addedByteCount() const { return document_.addBuffer().count(); }

bool DocumentFormatting::format(ByteRange range, const StreamingFormatter& formatter,
                                const std::function<bool()>& isCancelled,
                                const std::function<void(double)>& onProgress, int64_t window) {
    // Editing stays off for the whole run, whatever way it ends.
    struct EditingOff {
        EditedDocument& document;
        bool wasEditable;
        ~EditingOff() { document.setEditable(wasEditable); }
    } editingOff{document_, document_.isEditable()};
    document_.setEditable(false);

    StreamedFormatting formatting(*this, range, window);
    auto output = formatting.run(formatter, isCancelled, onProgress,
                                 [this](Bytes piece) { return document_.appendAdded(piece); });
    if (!output) return false;
    formatting.apply(*output, [this](ByteRange replaced, ByteRange added, bool containsNewline) {
        document_.replace(replaced, added, containsNewline, std::nullopt);
    });
    return true;
}

} // namespace quorvex
