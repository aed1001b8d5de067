#include "Views/Markdown/MarkdownPreview.hpp"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <algorithm>

#include "Engine/FileFormat.hpp"
#include "Storage/MappedFile.hpp"

namespace quorvex {

namespace {

// Scrolls to the last block that starts at or before the line, and remembers where the page then
// stood, so that a later question about the top line can tell whether the user scrolled.
const char* const scrollToLineScript = R"js((function (line) {
    var target = null;
    var blocks = document.querySelectorAll('[data-sourcepos]');
    for (var i = 0; i < blocks.length; i++) {
        if (parseInt(blocks[i].dataset.sourcepos) > line) break;
        target = blocks[i];
    }
    if (target) target.scrollIntoView(); else window.scrollTo(0, 0);
    document.documentElement.dataset.shownAt = window.scrollY;
}))js";

// The start line of the last block whose top is at most one point below the view's top; null
// when the page still stands where the program put it.
const char* const topLineScript = R"js((function () {
    if (String(window.scrollY) === document.documentElement.dataset.shownAt) return null;
    var line = 1;
    var blocks = document.querySelectorAll('[data-sourcepos]');
    for (var i = 0; i < blocks.length; i++) {
        if (blocks[i].getBoundingClientRect().top > 1) break;
        line = parseInt(blocks[i].dataset.sourcepos);
    }
    return line;
})())js";

// The first non-empty piece of an address before "#": what makes two addresses the same page.
QString pageKey(const QUrl& url) {
    for (const QString& piece : url.toString().split(QLatin1Char('#')))
        if (!piece.isEmpty()) return piece;
    return QString();
}

bool isTextFile(const QString& path) {
    std::shared_ptr<MappedFile> file = MappedFile::open(path.toStdString());
    return file && FileFormat::detect(*file).textEncoding.has_value();
}

} // namespace

// Lets through local pages and images, and https images only when allowed; everything else never
// leaves the machine. Every decision is kept for whoever checks.
class MarkdownRequestFilter final : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QString scheme = info.requestUrl().scheme();
        const bool local = scheme == QLatin1String("file") || scheme == QLatin1String("data");
        const bool remoteImage = loadsRemoteImages && scheme == QLatin1String("https") &&
                                 info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeImage;
        const bool allowed = local || remoteImage;
        if (!allowed) info.block(true);
        requests.push_back({info.requestUrl(), allowed});
    }

    bool loadsRemoteImages = true;
    std::vector<MarkdownPreview::Request> requests;
};

// Follows anchors of its own page and hands every other clicked link to the preview's rules.
class MarkdownPage final : public QWebEnginePage {
public:
    MarkdownPage(QWebEngineProfile* profile, MarkdownPreview* preview) : QWebEnginePage(profile, preview), preview_(preview) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        if (type != NavigationTypeLinkClicked) return true;
        return preview_->handleLink(url);
    }

private:
    MarkdownPreview* preview_;
};

MarkdownPreview::MarkdownPreview(QWidget* parent)
    : QWidget(parent), pageFolder_(std::make_unique<QTemporaryDir>()), profile_(new QWebEngineProfile(this)),
      filter_(new MarkdownRequestFilter(this)) {
    // Off the record: nothing of the page is stored on disk.
    profile_->setUrlRequestInterceptor(filter_);
    page_ = new MarkdownPage(profile_, this);
    setLoadsRemoteImages(true);
    QWebEngineSettings* settings = page_->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    webView_ = new QWebEngineView(this);
    webView_->setPage(page_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(webView_);
    connect(page_, &QWebEnginePage::loadFinished, this, &MarkdownPreview::loadFinished);

    handlers_.openExternally = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    // The file manager opens the folder; the file itself is never handed to an opener.
    handlers_.reveal = [](const QString& path) {
        QFileInfo info(path);
        QDesktopServices::openUrl(QUrl::fromLocalFile(info.isDir() ? info.absoluteFilePath() : info.absolutePath()));
    };
}

MarkdownPreview::~MarkdownPreview() {
    // The page answers its pending scripts as it goes; whoever asked may be going away with this
    // preview, so those answers are dropped.
    closing_ = true;
    // The page must go before the profile it was made with.
    delete webView_;
    delete page_;
}

void MarkdownPreview::show(const QString& page, const QUrl& baseFolder, int sourceLine) {
    filter_->requests.clear();
    static const QString bodyOpening = QStringLiteral("<body>\n");
    static const QString bodyClosing = QStringLiteral("\n</body>\n</html>");
    const qsizetype bodyStart = page.indexOf(bodyOpening);
    const QStringView head = bodyStart >= 0 ? QStringView(page).left(bodyStart) : QStringView();
    // The same head in the same folder: only the body changes, in place. A load costs a
    // navigation, which takes the engine far longer than laying out a stretch of blocks.
    if (!loading_ && !loadedHead_.isEmpty() && baseFolder == base_ && head == loadedHead_ && page.endsWith(bodyClosing)) {
        pendingSourceLine_.reset();
        const qsizetype bodyBegin = bodyStart + bodyOpening.size();
        const QString body = page.mid(bodyBegin, page.size() - bodyClosing.size() - bodyBegin);
        // A JSON string is a JavaScript string literal: the body arrives as text, never as code.
        const QByteArray literal = QJsonDocument(QJsonArray{body}).toJson(QJsonDocument::Compact);
        page_->runJavaScript(QStringLiteral("document.body.innerHTML = ") + QString::fromUtf8(literal) +
                                 QStringLiteral("[0];\n") + QString::fromLatin1(scrollToLineScript) +
                                 QStringLiteral("(%1)").arg(sourceLine),
                             QWebEngineScript::ApplicationWorld, [this](const QVariant&) { emit pageShown(); });
        return;
    }
    pendingSourceLine_ = sourceLine;
    loading_ = true;
    base_ = baseFolder;
    loadedHead_ = head.toString();
    QByteArray bytes = page.toUtf8();
    if (bytes.size() <= largestInlinePage) {
        page_->setHtml(page, baseFolder);
        return;
    }
    // Too large for an inline page: from a file only this user can read, which names its base.
    const QByteArray headEnd = "<head>\n";
    const qsizetype at = bytes.indexOf(headEnd);
    // Fully encoded, the address holds no quote or angle bracket.
    if (at >= 0) bytes.insert(at + headEnd.size(), "<base href=\"" + baseFolder.toEncoded(QUrl::FullyEncoded) + "\">\n");
    const QString path = pageFolder_->filePath(QStringLiteral("page.html"));
    QFile file(path);
    if (!pageFolder_->isValid() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || file.write(bytes) != bytes.size()) {
        file.remove();
        loadedHead_.clear();
        page_->setHtml(QString(), QUrl());
        return;
    }
    file.close();
    page_->load(QUrl::fromLocalFile(path));
}

void MarkdownPreview::clear() {
    pendingSourceLine_.reset();
    if (!loading_ && !loadedHead_.isEmpty()) {
        // Emptied, the page lets go of the blocks just as a blank page would, and the next
        // page of this folder needs no load.
        page_->runJavaScript(QStringLiteral("document.body.replaceChildren()"), QWebEngineScript::ApplicationWorld);
    } else {
        base_ = QUrl();
        loadedHead_.clear();
        page_->setHtml(QString(), QUrl());
    }
    if (pageFolder_->isValid()) QFile::remove(pageFolder_->filePath(QStringLiteral("page.html")));
}

void MarkdownPreview::topSourceLine(std::function<void(std::optional<int>)> completion) {
    page_->runJavaScript(QString::fromLatin1(topLineScript), QWebEngineScript::ApplicationWorld,
                         [this, completion = std::move(completion)](const QVariant& result) {
                             if (closing_) return;
                             bool isNumber = false;
                             const int line = result.toInt(&isNumber);
                             const bool numeric = result.isValid() && !result.isNull() &&
                                                  (result.typeId() == QMetaType::Double || result.typeId() == QMetaType::Int ||
                                                   result.typeId() == QMetaType::LongLong);
                             completion(numeric && isNumber ? std::optional<int>(line) : std::nullopt);
                         });
}

void MarkdownPreview::scrollToSourceLine(int line) {
    page_->runJavaScript(QString::fromLatin1(scrollToLineScript) + QStringLiteral("(%1)").arg(line),
                         QWebEngineScript::ApplicationWorld);
}

void MarkdownPreview::scrollState(std::function<void(std::optional<ScrollState>)> completion) {
    page_->runJavaScript(QStringLiteral("[window.scrollY, window.innerHeight, document.documentElement.scrollHeight]"),
                         QWebEngineScript::ApplicationWorld, [this, completion = std::move(completion)](const QVariant& result) {
                             if (closing_) return;
                             const QVariantList values = result.toList();
                             if (values.size() != 3) return completion(std::nullopt);
                             completion(ScrollState{values[0].toDouble(), values[1].toDouble(), values[2].toDouble()});
                         });
}

void MarkdownPreview::setLoadsRemoteImages(bool loads) {
    filter_->loadsRemoteImages = loads;
    // The page is local content: without this the engine refuses every remote address itself.
    page_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, loads);
}
bool MarkdownPreview::loadsRemoteImages() const { return filter_->loadsRemoteImages; }

void MarkdownPreview::setEditorFontSize(double points) { webView_->setZoomFactor(std::clamp(points / 12.0, 0.25, 5.0)); }

void MarkdownPreview::setLinkHandlers(LinkHandlers handlers) { handlers_ = std::move(handlers); }

const std::vector<MarkdownPreview::Request>& MarkdownPreview::requests() const { return filter_->requests; }

bool MarkdownPreview::isOnThisPage(const QUrl& url) const {
    if (!url.hasFragment()) return false;
    const QString key = pageKey(url);
    return key == pageKey(page_->url()) || (!base_.isEmpty() && key == pageKey(base_));
}

bool MarkdownPreview::handleLink(const QUrl& url) {
    if (url.isEmpty() || isOnThisPage(url)) return true;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto")) {
        if (handlers_.openExternally) handlers_.openExternally(url);
        return false;
    }
    if (scheme != QLatin1String("file")) return false;
    // An emptied link (the renderer clears unsafe addresses) resolves to the page's own folder.
    if (url.adjusted(QUrl::RemoveFragment) == base_ || url.adjusted(QUrl::RemoveFragment) == page_->url()) return false;
    const QFileInfo target(QDir::cleanPath(url.toLocalFile()));
    if (!target.exists()) return false;
    // Programs and launchers are never started from a page, not even through the file manager.
    if (target.suffix().compare(QLatin1String("desktop"), Qt::CaseInsensitive) == 0 ||
        (target.isFile() && target.isExecutable()))
        return false;
    if (target.isFile() && isTextFile(target.absoluteFilePath())) {
        if (handlers_.openDocument) handlers_.openDocument(target.absoluteFilePath());
    } else if (handlers_.reveal) {
        handlers_.reveal(target.absoluteFilePath());
    }
    return false;
}

void MarkdownPreview::loadFinished(bool ok) {
    loading_ = false;
    if (!ok) loadedHead_.clear();
    if (!pendingSourceLine_) {
        emit pageShown();
        return;
    }
    const int line = *pendingSourceLine_;
    pendingSourceLine_.reset();
    page_->runJavaScript(QString::fromLatin1(scrollToLineScript) + QStringLiteral("(%1)").arg(line),
                         QWebEngineScript::ApplicationWorld, [this](const QVariant&) { emit pageShown(); });
}

} // namespace quorvex
