#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Editing/LineDocument.hpp"
#include "Editing/LineSource.hpp"

namespace quorvex {

class EditedDocument;

// The lines a load gave, or why there are none.
struct LoadedLines {
    std::optional<LineList> lines;
    // When absent: what went wrong, for the user; empty when the source cannot be read at all.
    std::string failure;
    // Set when the lines view a file mapping: gives back resident pages of it (see PageRelease).
    PageRelease releasePages;

    explicit operator bool() const { return lines.has_value(); }
    LineList& operator*() { return *lines; }
    const LineList& operator*() const { return *lines; }
    const LineList* operator->() const { return &*lines; }
};

// A named list of lines that is read only when needed: the other list of a set operation, or one
// side of a comparison. byteCount is known beforehand so that callers can refuse large lists
// without reading them. Copies share the loader.
struct OtherLineList {
    std::string name;
    // Size of the source when the list was made; 0 when the file system gave none.
    int64_t byteCount = 0;
    // The source's lines as they are at the moment of the call; absent when it cannot be read.
    std::function<LoadedLines()> loadLines;
    // The source as it is at the moment of the call, to be read a window at a time (its lines keep
    // their CRs); absent when it cannot be read.
    std::function<std::optional<LineSource>()> source;

    // A list over the file at path, named by its last path component. Never fails: a missing or
    // unreadable file gives byteCount 0 and a loader that answers absent. Each load maps the file
    // and splits it at LF (by default dropping one CR before each LF); the lines view the mapping,
    // which is immutable (a file shrunk on disk reads as zeros past its new end).
    static OtherLineList file(const std::string& path,
                              CarriageReturns carriageReturns = CarriageReturns::dropBeforeLineFeed);

    // A list over an open document, its length taken now; each load reads the document with every
    // edit made since, and is absent, with the reason, when edited bytes cannot be read back. The
    // lines of an unedited document view its file's mapping; an edited one is copied once. The
    // document must not change while a load runs.
    static OtherLineList document(std::string name, std::shared_ptr<const EditedDocument> document);
};

} // namespace quorvex
