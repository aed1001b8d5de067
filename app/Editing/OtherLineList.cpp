#include "Editing/OtherLineList.hpp"

#include <sys/stat.h>

#include "Engine/AddedByteStore.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/MappedFile.hpp"

namespace quorvex {

namespace {

std::string lastPathComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

} // namespace

OtherLineList OtherLineList::file(const std::string& path, CarriageReturns carriageReturns) {
    OtherLineList list;
    list.name = lastPathComponent(path);
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) list.byteCount = static_cast<int64_t>(status.st_size);
    list.loadLines = [path, carriageReturns]() -> LoadedLines {
        auto mapped = MappedFile::open(path);
        if (!mapped) return {};
        // A copy, so that the list does not depend on the file staying as it is.
        LineDocument document(mapped->bytes(), toBytes("\n"), carriageReturns);
        return {std::move(document.lines), {}};
    };
    return list;
}

OtherLineList OtherLineList::document(std::string name, std::shared_ptr<const EditedDocument> document) {
    OtherLineList list;
    list.name = std::move(name);
    list.byteCount = document->length();
    list.loadLines = [document]() -> LoadedLines {
        Bytes bytes;
        try {
            bytes = document->bytes({0, document->length()});
        } catch (const AddedBytesReadError& error) {
            return {std::nullopt, error.what()};
        }
        LineDocument lines(bytes, document->newlineBytes());
        return {std::move(lines.lines), {}};
    };
    return list;
}

} // namespace quorvex
