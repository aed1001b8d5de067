#pragma once

#include <QObject>
#include <QTimer>
#include <string>

namespace quorvex {

class AppDelegate;
class MarkdownPreview;

// For benchmarks of the real executable: appends one line per milestone of the launch to a file,
// each with the wall-clock time in nanoseconds: "window" when the main window first paints,
// "frame" when a document's text first paints, "indexed" once every open document is indexed,
// "notice <sentence>" for each sentence the window shows about the application's own files, and
// for each page a Markdown preview shows, what the page holds: a line "preview <tag> <height>
// <text>" for each heading, paragraph, list item, quotation, emphasis and code block in it, its
// height in pixels as laid out and its text (read in the preview's own script world), then
// "preview end". Tests read what the preview shows from these, whatever the fonts draw.
// Installed only when QUORVEX_LAUNCH_PROBE names the file.
class LaunchProbe : public QObject {
    Q_OBJECT
public:
    static constexpr const char* variable = "QUORVEX_LAUNCH_PROBE";

    LaunchProbe(AppDelegate& delegate, std::string file);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void record(const char* milestone);
    void recordPage(MarkdownPreview& preview);
    void checkIndexing();

    AppDelegate& delegate_;
    std::string file_;
    bool windowSeen_ = false;
    bool frameSeen_ = false;
    QTimer indexingPoll_;
};

} // namespace quorvex
