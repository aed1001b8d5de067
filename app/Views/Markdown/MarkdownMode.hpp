#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Highlighting/Language.hpp"

namespace quorvex {

class DocumentJob;
class DocumentView;
class MappedFile;
class MarkdownPreview;

// The Markdown side of a document view: whether the document may be shown rendered, and the
// preview page that stands in for the text while it is. The page is rendered from the edited bytes
// on a worker thread each time it is shown. Each render, hide and place query is a job of the view
// (its turn): a newer turn, another document or the closed view drops it.
// The whole document makes one page, so footnotes are numbered once, every anchor is on it and the
// page scrolls by itself. The reading place carries over in both directions. Main thread only.
class MarkdownMode : public QObject {
    Q_OBJECT
public:
    // Markdown larger than this is shown as text only.
    static constexpr int64_t largestRenderedFile = 16'777'216;

    explicit MarkdownMode(DocumentView& view);
    ~MarkdownMode() override;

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

private:
    // Holds a large document's whole page back until its lead is on the screen; see render().
    struct LeadGate;

    void render(int sourceLine);
    int topDocumentLine() const;
    // Ends the turn under way, so that it applies nothing, and begins the next one.
    std::shared_ptr<DocumentJob> takeTurn();

    DocumentView& view_;
    QPointer<MarkdownPreview> preview_;
    std::shared_ptr<DocumentJob> turn_;
    // The gate of the render under way, let go of (its whole page dropped) when its turn ends.
    std::shared_ptr<LeadGate> gate_;
    // A render that ended while the first preview was being made, shown once it is.
    std::function<void()> pageBeforePreview_;
    // The line the whole page was put at because the reader went there in the lead shown first:
    // where the text goes back to, though the page has not moved since it was put there.
    std::optional<int> readInLead_;
    bool loadsRemoteImages_ = true;
    double editorFontSize_ = 12;
};

} // namespace quorvex
