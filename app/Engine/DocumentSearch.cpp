/*
 * Chooses which form of the document a scan reads and passes the progress callback on to it.
 */
#include "Engine/DocumentSearch.hpp"

#include "Engine/EditedDocument.hpp"
#include "Search/SearchScan.hpp"

namespace quorvex::DocumentSearch {

void start(SearchScan& scan, const EditedDocument& document, std::function<void()> onProgress) {
    if (!document.pieceTable().hasEdits()) {
        scan.start(document.sharedFile(), std::move(onProgress));
        // Without this return, the scan would start twice, the second time with a moved-from
        // onProgress.
        return;
    }
    scan.start(document.snapshot(), std::move(onProgress));
}

} // namespace quorvex::DocumentSearch
