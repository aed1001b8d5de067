#pragma once

#include <functional>

namespace quorvex {

class EditedDocument;
class SearchScan;

// The find bar searches what the user sees: the edited document, not the file on disk.
namespace DocumentSearch {

// Starts scan over the document: over its mapped file while it has never been edited, else over
// a snapshot of its pieces taken now, on the calling (main) thread. The scan caps its matches by
// the document's length. The scan must be owned by a shared pointer.
void start(SearchScan& scan, const EditedDocument& document, std::function<void()> onProgress);

} // namespace DocumentSearch
} // namespace quorvex
