#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <optional>

#include "Highlighting/Language.hpp"

namespace quorvex {

class DocumentView;
class MappedFile;
class MarkdownPreview;

// The Markdown side of a document view: whether the document may be shown rendered, and the
// preview page that stands in for the text while it is. The page is rendered from the edited bytes
// on a worker thread each time it is shown; a render or a hide whose turn has passed is dropped.
// The reading place carries over in both directions. A long document is rendered a stretch at a
// time around the reading place (a browser engine needs seconds for megabytes of page); when the
// reader scrolls near either end of the stretch, it is rendered again around the new place.
// Main thread only.
class MarkdownMode : public QObject {
    Q_OBJECT
public:
    // Markdown larger than this is shown as text only.
    static constexpr int64_t largestRenderedFile = 16'777'216;
    // The stretch rendered: whole blocks from this far ahead of the reading place to this far past it.
    static constexpr size_t renderedBytesBefore = 2'048;
    static constexpr size_t renderedBytesAfter = 8'192;

    explicit MarkdownMode(DocumentView& view);

    // Nothing when the file may be shown rendered, else the sentence that says why not.
    static std::optional<QString> unavailableReason(const MappedFile& file, const std::optional<Language>& chosen);

    // The format bar's mode changed: show the page (enabled) or the text.
    void apply(bool enabled);
    void show();
    void hide(bool keepingPlace);
    // Renders the shown page again at the place it shows (after the remote-image setting changed).
    void rerender();
    void setLoadsRemoteImages(bool loads);
    void setEditorFontSize(double points);

    bool isShown() const;
    MarkdownPreview* preview() const;
    uint64_t generation() const { return generation_; }

private:
    void render(int sourceLine);
    int topDocumentLine() const;
    // While the page is shown: renders the stretch again around the top line when the reader
    // comes within a screen of an end that is not the document's.
    void followScrolling();

    struct Stretch {
        bool moreBefore = false;
        bool moreAfter = false;
        int sourceLine = 0;
    };

    DocumentView& view_;
    QPointer<MarkdownPreview> preview_;
    uint64_t generation_ = 0;
    bool loadsRemoteImages_ = true;
    double editorFontSize_ = 12;
    Stretch shownStretch_;
    QTimer* scrollWatch_;
    bool checkingScroll_ = false;
    std::optional<int> readerMovedTo_;
};

} // namespace quorvex
