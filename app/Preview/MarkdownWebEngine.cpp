// The browser engine behind the Markdown preview, in a module of its own: the window loads it the
// first time a preview is shown, so a launch never loads the engine's libraries nor starts the
// graphics context they want.
#include <sys/stat.h>

#include <QChildEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include "Views/Markdown/MarkdownWebPage.hpp"

namespace quorvex {

namespace {

// Whether a local address names a regular file (through links). A FIFO would hold the engine's
// loader, and with it the quit, until something writes to it; a device or a folder is no image.
bool isRegularFile(const QUrl& url) {
    struct stat status {};
    // The path's own bytes, also where they are not UTF-8.
    const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    return ::stat(path.constData(), &status) == 0 && S_ISREG(status.st_mode);
}

// Lets through local pages and images from regular files, and https images only when allowed;
// everything else never leaves the machine. Every decision is kept for whoever checks.
class RequestFilter final : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QString scheme = info.requestUrl().scheme();
        const bool file = scheme == QLatin1String("file");
        // The page itself is the preview's own (an inline page in its folder, or its page file).
        const bool page = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame;
        const bool local = (file && (page || isRegularFile(info.requestUrl()))) || scheme == QLatin1String("data");
        const bool remoteImage = loadsRemoteImages && scheme == QLatin1String("https") &&
                                 info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeImage;
        const bool allowed = local || remoteImage;
        if (!allowed) info.block(true);
        requests.push_back({info.requestUrl(), allowed});
    }

    bool loadsRemoteImages = true;
    std::vector<MarkdownWebPage::Request> requests;
};

// Hands every clicked link to the preview's rules, which say whether the page follows it.
class LinkRulingPage final : public QWebEnginePage {
public:
    LinkRulingPage(QWebEngineProfile* profile, std::function<bool(const QUrl&)> linkClicked)
        : QWebEnginePage(profile), linkClicked_(std::move(linkClicked)) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        if (type != NavigationTypeLinkClicked) return true;
        return !linkClicked_ || linkClicked_(url);
    }

private:
    std::function<bool(const QUrl&)> linkClicked_;
};

// Hands the menu and copy keys of the page to the preview. The engine's view swallows the
// context-menu events the window sends for Shift+F10 and the Menu key, waiting for a request of
// the engine that never comes for them, and the copy key would copy only what the page has laid
// out of a page loaded in pieces. Watches the view and every widget made inside it, such as the
// one that takes the keys.
class KeyRoutes final : public QObject {
public:
    KeyRoutes(QWidget* view, std::function<void()> menu, std::function<void()> copy)
        : QObject(view), menu_(std::move(menu)), copy_(std::move(copy)) {
        watch(view);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::ChildAdded:
            watch(static_cast<QChildEvent*>(event)->child());
            break;
        case QEvent::ContextMenu: {
            auto* request = static_cast<QContextMenuEvent*>(event);
            if (request->reason() != QContextMenuEvent::Keyboard || !menu_) break;
            menu_();
            return true;
        }
        case QEvent::ShortcutOverride:
        case QEvent::KeyPress:
            if (!copy_ || !static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) break;
            // The key comes here rather than to a shortcut of the window.
            event->accept();
            if (event->type() == QEvent::KeyPress) copy_();
            return true;
        default:
            break;
        }
        return false;
    }

private:
    // Through the widget's own list of children: nothing is copied.
    void watch(QObject* object) {
        if (!object->isWidgetType()) return;
        object->installEventFilter(this);
        for (QObject* child : object->children()) watch(child);
    }

    std::function<void()> menu_;
    std::function<void()> copy_;
};

class WebEnginePage final : public MarkdownWebPage {
public:
    WebEnginePage(QWidget* parent, Events events)
        // Off the record: nothing of the page is stored on disk.
        : profile_(new QWebEngineProfile), filter_(new RequestFilter(profile_)),
          page_(new LinkRulingPage(profile_, std::move(events.linkClicked))), view_(new QWebEngineView(parent)) {
        profile_->setUrlRequestInterceptor(filter_);
        QWebEngineSettings* settings = page_->settings();
        settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
        settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
        setLoadsRemoteImages(true);
        view_->setPage(page_);
        if (events.loadFinished) QObject::connect(page_, &QWebEnginePage::loadFinished, view_, events.loadFinished);
        if (events.urlChanged) QObject::connect(page_, &QWebEnginePage::urlChanged, view_, events.urlChanged);
        if (events.scrolled) QObject::connect(page_, &QWebEnginePage::scrollPositionChanged, view_, [scrolled = events.scrolled] { scrolled(); });
        // The preview's own menu in place of the engine's (Back, Reload, View Source…).
        view_->setContextMenuPolicy(Qt::CustomContextMenu);
        if (events.contextMenu) QObject::connect(view_, &QWidget::customContextMenuRequested, view_, events.contextMenu);
        new KeyRoutes(view_, std::move(events.contextMenuKey), events.copyRequested);
    }

    ~WebEnginePage() override {
        // The view and the page must go before the profile they were made with.
        delete view_;
        delete page_;
        delete profile_;
    }

    QWidget* view() const override { return view_; }
    void setHtml(const QString& html, const QUrl& base) override { page_->setHtml(html, base); }
    void load(const QUrl& url) override { page_->load(url); }
    QUrl url() const override { return page_->url(); }

    void runScript(const QString& script, std::function<void(const QVariant&)> completion) override {
        if (completion) page_->runJavaScript(script, QWebEngineScript::ApplicationWorld, std::move(completion));
        else page_->runJavaScript(script, QWebEngineScript::ApplicationWorld);
    }

    void setLoadsRemoteImages(bool loads) override {
        filter_->loadsRemoteImages = loads;
        // The page is local content: without this the engine refuses every remote address itself.
        page_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, loads);
    }
    bool loadsRemoteImages() const override { return filter_->loadsRemoteImages; }
    void setZoomFactor(double factor) override { view_->setZoomFactor(factor); }
    bool hasSelection() const override { return page_->hasSelection(); }
    void copySelection() override { page_->triggerAction(QWebEnginePage::Copy); }
    void selectAll() override { page_->triggerAction(QWebEnginePage::SelectAll); }
    const std::vector<Request>& requests() const override { return filter_->requests; }
    void clearRequests() override { filter_->requests.clear(); }

private:
    QWebEngineProfile* profile_;
    RequestFilter* filter_;
    LinkRulingPage* page_;
    QWebEngineView* view_;
};

} // namespace

} // namespace quorvex

extern "C" __attribute__((visibility("default"))) quorvex::MarkdownWebPage*
quorvexMakeMarkdownWebPage(QWidget* parent, quorvex::MarkdownWebPage::Events events) {
    return new quorvex::WebEnginePage(parent, std::move(events));
}

static_assert(std::is_same_v<decltype(&quorvexMakeMarkdownWebPage), quorvex::MakeMarkdownWebPage>);
