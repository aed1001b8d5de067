#pragma once

#include <QPoint>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <vector>

class QWidget;

namespace quorvex {

// A page of the browser engine, as the Markdown preview uses it. The engine's libraries are large
// and starting them costs a graphics context, so they live in a module of their own that is
// loaded the first time a preview is made, never at launch; this is all the window knows of them.
// The module links Qt and nothing of ours: only Qt and standard types cross. Main thread only.
class MarkdownWebPage {
public:
    // One request the page made, and whether it was let through.
    struct Request {
        QUrl url;
        bool allowed = false;
    };
    struct Events {
        std::function<void(bool ok)> loadFinished;
        // A clicked link; true when the page itself follows it (an anchor of the same page).
        std::function<bool(const QUrl&)> linkClicked;
        // The page scrolled, by the user or a script.
        std::function<void()> scrolled;
        // The page's address changed (also when only its anchor did).
        std::function<void(const QUrl&)> urlChanged;
        // The user asked for the page's menu with a right click; where, in the view's coordinates.
        // The engine's own menu is never shown.
        std::function<void(const QPoint&)> contextMenu;
        // The user asked for the page's menu with a context-menu key (Shift+F10, the Menu key)
        // while the page has the keyboard: the key has no place on the page.
        std::function<void()> contextMenuKey;
        // The user copied the selection from the keyboard; the engine copies nothing itself.
        std::function<void()> copyRequested;
    };

    virtual ~MarkdownWebPage() = default;

    // The widget that shows the page, a child of the parent it was made with.
    virtual QWidget* view() const = 0;
    virtual void setHtml(const QString& html, const QUrl& base) = 0;
    virtual void load(const QUrl& url) = 0;
    virtual QUrl url() const = 0;
    // Runs a script in the preview's own world (page scripts are off); completion, when given,
    // gets the script's value.
    virtual void runScript(const QString& script, std::function<void(const QVariant&)> completion) = 0;
    // Whether https images may load; takes effect for the next request.
    virtual void setLoadsRemoteImages(bool loads) = 0;
    virtual bool loadsRemoteImages() const = 0;
    virtual void setZoomFactor(double factor) = 0;
    // Whether the user has selected some of the page.
    virtual bool hasSelection() const = 0;
    // The engine's own copy of the selection, and its Select All.
    virtual void copySelection() = 0;
    virtual void selectAll() = 0;
    // Every request since the last clearRequests().
    virtual const std::vector<Request>& requests() const = 0;
    virtual void clearRequests() = 0;
};

// The module's entry, by this name: a new page whose view is a child of parent.
using MakeMarkdownWebPage = MarkdownWebPage* (*)(QWidget* parent, MarkdownWebPage::Events events);
inline constexpr const char* makeMarkdownWebPageEntry = "quorvexMakeMarkdownWebPage";

} // namespace quorvex
