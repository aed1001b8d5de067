#pragma once

#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Markdown/MarkdownRenderer.hpp"
#include "Platform/HeldFolder.hpp"
#include "Views/Markdown/MarkdownWebPage.hpp"

namespace quorvex {

// The rendered page of a Markdown document, shown in place of the text. Page JavaScript is off;
// the preview's own two scripts, which scroll by the source lines the renderer writes on every
// block, run in a world of their own. Nothing leaves the machine but https images when remote
// images are allowed, and no link runs anything. The browser engine is loaded with the first
// preview made; when it cannot be, the preview says why in place of the page. Main thread only.
class MarkdownPreview : public QWidget {
    Q_OBJECT
public:
    // How the folders of pages too large to load inline begin, in the private temporary folder.
    static constexpr const char* pageFolderPrefix = "Preview-";

    // What a clicked link may do; tests put recorders here.
    struct LinkHandlers {
        std::function<void(const QUrl&)> openExternally;       // http, https, mailto
        std::function<void(const QString& path)> openDocument; // a text file
        std::function<void(const QString& path)> reveal;       // any other local target
    };
    using Request = MarkdownWebPage::Request;

    // Shown in place of the page when the preview's module on disk is not the one this program
    // was built with: an upgrade replaced it while the program ran.
    static constexpr const char* updatedWhileRunningSentence =
        "Quorvex was updated while it ran; quit and open it again to show the preview.";
    // Pages larger than this are loaded from a private file: an inline page travels as a data:
    // address, limited to 2 MB after percent-encoding, which can triple a byte.
    static constexpr qsizetype largestInlinePage = 600'000;
    // Shown in place of the page when the program runs as root: the browser engine does not run
    // without its sandbox, and its sandbox does not run for root.
    static constexpr const char* runningAsRootSentence =
        "The Markdown preview is not shown while Quorvex runs as root: the page is drawn only inside a "
        "sandbox, and the sandbox does not run for the root user.";

    // A page ready to load: its headings named, and when large, cut into pieces shown as they are
    // needed. Made on any thread.
    struct Piece {
        // UTF-8 until sent, half the memory of text; the markup the page was cut into, shared when
        // the page is copied.
        std::shared_ptr<const std::string> html;
        int firstLine = 0;
        // The largest start line of its blocks; 0 when it has none.
        int largestLine = 0;
        std::vector<QString> names;
    };
    struct PreparedPage {
        QByteArray html;
        // Empty for a page in one piece.
        std::vector<Piece> pieces;
    };
    static PreparedPage prepare(MarkdownRenderer::PageBlocks renderedPage);
    static PreparedPage prepare(const std::string& renderedPage);
    // The page of a large document's lead, shown while the whole is rendered: in pieces already
    // from two pieces' worth of markup on, so that its first frame lays out about a piece of it
    // (the engine takes a good part of a second for a lead of dense markup laid out whole).
    static PreparedPage prepareLead(MarkdownRenderer::PageBlocks renderedLead);
    // Pages larger than the first number are loaded in pieces of about the second (tests make
    // them small, to cut small pages).
    static void setPageCutting(size_t largestWholePage, size_t pieceBytes);
    static constexpr size_t defaultLargestWholePage = 512 * 1024;
    static constexpr size_t defaultPieceBytes = 64 * 1024;

    // What stands in for a page while one is made: the page's ground, a sentence and a bar that
    // moves.
    class ProgressSign : public QWidget {
    public:
        explicit ProgressSign(QWidget* parent = nullptr);
    };

    explicit MarkdownPreview(QWidget* parent = nullptr);
    ~MarkdownPreview() override;

    // Loads page with relative addresses resolved in baseFolder, then scrolls to the last block
    // that starts at or before sourceLine (1-based).
    void show(const QString& page, const QUrl& baseFolder, int sourceLine);
    void show(PreparedPage page, const QUrl& baseFolder, int sourceLine);
    // Empties the page, so the engine lets go of the rendered document.
    void clear();
    // Covers the page with a sign of progress until the next page is shown (or the page cleared):
    // rendering a large document takes seconds.
    void showProgress();
    bool showsProgress() const;
    // The source line of the block at the top of the view; nothing when the page has not moved
    // since it was positioned, or the script gave no number.
    void topSourceLine(std::function<void(std::optional<int>)> completion);
    void scrollToSourceLine(int line);

    // Whether https images may load; takes effect for the next request.
    void setLoadsRemoteImages(bool loads);
    bool loadsRemoteImages() const;
    // Page zoom from the editor's font: 12 points is 100%.
    void setEditorFontSize(double points);

    void setLinkHandlers(LinkHandlers handlers);
    const LinkHandlers& linkHandlers() const { return handlers_; }
    // What to do with a clicked link; true when the preview itself follows it (an anchor of this page).
    bool handleLink(const QUrl& url);

    // The engine's view of the page, or the sentence that says why there is none.
    QWidget* webView() const { return webView_; }
    // The engine's module, for programs that do not run beside the window's module (tests,
    // benchmarks); set before the first preview is made.
    static void setEngineModule(const QString& path);
    // Runs a script in the preview's own world (page scripts are off) and hands over its value;
    // nothing is handed over when the preview goes first.
    void evaluate(const QString& script, std::function<void(const QVariant&)> completion);
    QUrl pageUrl() const;
    // How many pieces of the page have not been sent to it yet, for checks.
    size_t piecesToSend() const;
    // Every request the page made since the last show(), for checks.
    const std::vector<Request>& requests() const;

    // The preview's own menu, for a right click or a context-menu key: Copy and Select All (the
    // page is read only).
    std::unique_ptr<QMenu> makeContextMenu();
    bool canCopy() const;
    // Copies the selection to the clipboard: as the engine copies it, or as plain text where it
    // reaches into pieces of a large page that are not laid out.
    void copy();
    void selectAll();

    // Whether the page is drawn in the dark appearance: the preview's palette is dark.
    bool showsDarkAppearance() const;

signals:
    void pageShown();

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Whole up to largestWhole bytes of markup, else in pieces.
    static PreparedPage prepared(MarkdownRenderer::PageBlocks renderedPage, size_t largestWhole);
    void loadFinished(bool ok);
    // The page stands where it was sent: the sign of progress goes.
    void pageReady();
    // Shows the menu at a place of the engine's view.
    void showContextMenu(QPoint at);
    // From a key: at the selection where it is in view, else at the middle of the page.
    void showContextMenuAtSelection();
    bool isOnThisPage(const QUrl& url) const;
    void setPieces(std::vector<Piece> pieces);
    // Appends the markup of these pieces as the scripts take it ({number: markup}), from now on sent.
    void appendMarkups(QString& script, const std::vector<size_t>& indices);
    // The script that puts these pieces into the page: the markup of those not yet sent (of all
    // when sentOrNot), and those kept beside the page from there.
    QString fillScript(const std::vector<size_t>& indices, bool sentOrNot = false);
    // The pieces that hold the place of a source line.
    std::vector<size_t> piecesOfLine(int line) const;
    // The script that puts those pieces into the page and scrolls to the line (after the pieces script).
    QString placeScript(int line);
    // Puts the pieces around the view into the page, in rounds until none is wanted; one request
    // at a time, again when the page moved meanwhile.
    void fillAroundView();
    void settle();
    void fillRound(const QString& fills);
    // Sends the markup of the pieces not yet sent to be kept beside the page, a batch at a time
    // while nothing else is asked of it.
    void keepAhead();
    // The address names an anchor: one that waits in a piece is filled and gone to.
    void urlChanged(const QUrl& url);

    // Made with the first page too large to load inline, in the private temporary folder.
    std::unique_ptr<QTemporaryDir> pageFolder_;
    // Locked while the page folder is in use: another instance's launch sweep removes only the
    // folders of previews that are gone (a killed run leaves its page behind).
    std::optional<HeldFolder> pageFolderLock_;
    std::unique_ptr<MarkdownWebPage> page_;
    bool closing_ = false;
    double zoomFactor_ = 1;
    bool keyMenuAsked_ = false;
    QWidget* webView_;
    // Over the page while one is made.
    ProgressSign* progress_;
    LinkHandlers handlers_;
    std::optional<int> pendingSourceLine_;
    QUrl base_;
    // Whether a rendered page (not the empty one) is loaded or loading.
    bool showsPage_ = false;
    // The pieces of the page loaded or loading, and which of them it has been sent (to be put in
    // or kept); answers about an earlier page are told apart by the generation.
    std::vector<Piece> pieces_;
    std::vector<bool> sent_;
    uint64_t pageGeneration_ = 0;
    bool filling_ = false;
    bool fillAgain_ = false;
    bool keeping_ = false;
    // Runs once the page has stood still a moment after scrolling (the page's own timers do not run).
    QTimer settling_;
    size_t nextToKeep_ = 0;
    // About how much markup is sent to be kept at a time: the engine takes each batch in one go.
    static constexpr qsizetype keptBatchBytes = 1 << 20;
};

} // namespace quorvex
