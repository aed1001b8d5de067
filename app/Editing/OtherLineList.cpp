/*
 * Builds named line lists over a file or an open document without reading their text up front.
 * Each list carries closures that open or snapshot the source when called, so a later call sees
 * its state at that time, while byteCount stays as first measured. Text in a mapping is viewed in
 * place, and only an edited document is copied to memory.
 */
#include "Editing/OtherLineList.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "Engine/EditedDocument.hpp"
#include "Storage/AddedByteStore.hpp"
#include "Storage/MappedFile.hpp"
#include "Storage/SpanSnapshot.hpp"

namespace quorvex {

namespace {

std::string lastPathComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // "/tmp/list/" loses its last slash and gives "list"; "/" alone is returned whole, as cutting
    // after its slash would leave an empty name.
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

// Drops the pages of the mapping wholly inside bytes: they read back the same when touched.
PageRelease pageRelease(std::shared_ptr<const MappedFile> file) {
    return [source = LineSource::file(std::move(file))](std::string_view bytes) { source.release(byteView(bytes)); };
}

LoadedLines viewing(std::shared_ptr<const MappedFile> file, Bytes newline, CarriageReturns carriageReturns) {
    PageRelease release = pageRelease(file);
    const ByteView bytes = file->bytes();
    // The release closure and the byte view are made before this line because file is moved from
    // here. The closure is copied into the document and then moved into the result, so both can
    // give pages back.
    LineDocument document = LineDocument::viewing(bytes, std::move(file), std::move(newline), carriageReturns, release);
    return {std::move(document.lines), {}, std::move(release)};
}

} // namespace

OtherLineList OtherLineList::file(const std::string& path, CarriageReturns carriageReturns) {
    OtherLineList list;
    list.name = lastPathComponent(path);
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) list.byteCount = static_cast<int64_t>(status.st_size);
    list.loadLines = [path, carriageReturns]() -> LoadedLines {
        std::shared_ptr<const MappedFile> mapped = MappedFile::open(path);
        // No lines and an empty failure together tell the caller that the file could not be
        // opened.
        if (!mapped) return {};
        return viewing(std::move(mapped), toBytes("\n"), carriageReturns);
    };
    list.source = [path]() -> std::optional<LineSource> {
        std::shared_ptr<const MappedFile> mapped = MappedFile::open(path);
        if (!mapped) return std::nullopt;
        return LineSource::file(std::move(mapped));
    };
    return list;
}

OtherLineList OtherLineList::document(std::string name, std::shared_ptr<const EditedDocument> document) {
    OtherLineList list;
    list.name = std::move(name);
    list.byteCount = document->length();
    list.loadLines = [document]() -> LoadedLines {
        // Without edits the pieces are the whole file, so its mapping can stand in for the
        // document's text.
        if (document->snapshot().wholeFile()) return viewing(document->sharedFile(), document->newlineBytes(),
                                                             CarriageReturns::dropBeforeLineFeed);
        std::shared_ptr<const Bytes> bytes;
        try {
            bytes = std::make_shared<const Bytes>(document->bytes({0, document->length()}));
        } catch (const AddedBytesReadError& error) {
            return {std::nullopt, error.what()};
        }
        // The buffer is passed both as the view and as its shared owner, because the lines point
        // into it after this closure returns.
        LineDocument lines = LineDocument::viewing(*bytes, bytes, document->newlineBytes());
        return {std::move(lines.lines), {}};
    };
    list.source = [document]() -> std::optional<LineSource> {
        return LineSource::snapshot(std::make_shared<const PieceSnapshot>(document->snapshot()));
    };
    return list;
}

} // namespace quorvex
