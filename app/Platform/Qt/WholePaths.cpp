#include "Platform/Qt/WholePaths.hpp"

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QPainter>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>

#include <algorithm>

namespace quorvex::WholePaths {

namespace {

struct Path {
    qsizetype start = 0; // its leading slash
    qsizetype end = 0;
    // With the marks that cling to it, a quotation mark or a full stop: what a line holds of it
    // when it holds it whole.
    qsizetype wordStart = 0, wordEnd = 0;
};

// A path begins with "/" or "~/" at the start of a word or after an opening quotation mark or
// bracket. Quoted, it runs to the closing mark (a folder's name may hold spaces); else to the next
// space, less a sentence's closing punctuation.
std::vector<Path> pathsIn(const QString& text) {
    std::vector<Path> found;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const qsizetype slash = text[at] == u'~' && at + 1 < text.size() && text[at + 1] == u'/' ? at + 1 : at;
        if (text[slash] != u'/') continue;
        const QChar before = at > 0 ? text[at - 1] : QChar(u' ');
        const bool quoted = before.category() == QChar::Punctuation_InitialQuote || before == u'"' || before == u'\'';
        const bool opens = quoted || before.isSpace() || before.category() == QChar::Punctuation_Open;
        if (!opens) continue;
        qsizetype end = slash + 1;
        if (quoted) {
            const QChar closing = before == u'\u201C' ? QChar(u'\u201D') : before == u'\u2018' ? QChar(u'\u2019') : before;
            while (end < text.size() && text[end] != closing) ++end;
        } else {
            while (end < text.size() && !text[end].isSpace()) ++end;
            while (end > slash + 1 && QStringView(u".,:;!?)]").contains(text[end - 1])) --end;
        }
        qsizetype wordStart = at, wordEnd = end;
        while (wordStart > 0 && !text[wordStart - 1].isSpace()) --wordStart;
        while (wordEnd < text.size() && !text[wordEnd].isSpace()) ++wordEnd;
        found.push_back({slash, end, wordStart, wordEnd});
        at = end;
    }
    return found;
}

// Lays out each paragraph as the toolkit would, except around paths: a line may end before a path
// (the toolkit's rule keeps a slash on the line of the space before it), and ends inside one only
// right after a separator, when the path is wider than a line. Plain text only: no frames, and a
// paragraph with right-to-left text in it keeps the toolkit's lines.
class Layout final : public QAbstractTextDocumentLayout {
public:
    explicit Layout(QTextDocument* document) : QAbstractTextDocumentLayout(document) {}

    void draw(QPainter* painter, const PaintContext& context) override {
        ensureLaidOut();
        painter->save();
        painter->setPen(context.palette.color(QPalette::Text));
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
            QVector<QTextLayout::FormatRange> selections;
            const int from = block.position(), to = block.position() + block.length();
            for (const Selection& selection : context.selections) {
                const int start = std::max(selection.cursor.selectionStart(), from);
                const int end = std::min(selection.cursor.selectionEnd(), to);
                if (start < end) selections.push_back({start - from, end - start, selection.format});
            }
            QTextLayout* layout = block.layout();
            layout->draw(painter, {}, selections, context.clip);
            if (context.cursorPosition >= from && context.cursorPosition < to)
                layout->drawCursor(painter, {}, context.cursorPosition - from);
        }
        painter->restore();
    }

    int hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const override {
        ensureLaidOut();
        int nearest = -1;
        qreal nearestDistance = 0;
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
            const QTextLayout* layout = block.layout();
            for (int index = 0; index < layout->lineCount(); ++index) {
                const QTextLine line = layout->lineAt(index);
                const QRectF rect = line.rect().translated(layout->position());
                const QPointF inLine = point - layout->position();
                if (rect.top() <= point.y() && point.y() < rect.bottom()) {
                    if (accuracy == Qt::ExactHit && !rect.contains(point)) return -1;
                    return block.position() + line.xToCursor(inLine.x());
                }
                const qreal distance = std::min(std::abs(point.y() - rect.top()), std::abs(point.y() - rect.bottom()));
                if (nearest < 0 || distance < nearestDistance) {
                    nearest = block.position() + line.xToCursor(inLine.x());
                    nearestDistance = distance;
                }
            }
        }
        return accuracy == Qt::ExactHit ? -1 : nearest;
    }

    int pageCount() const override { return 1; }

    QSizeF documentSize() const override {
        ensureLaidOut();
        return size_;
    }

    QRectF frameBoundingRect(QTextFrame*) const override { return {{}, documentSize()}; }

    QRectF blockBoundingRect(const QTextBlock& block) const override {
        ensureLaidOut();
        if (!block.isValid()) return {};
        const QTextLayout* layout = block.layout();
        return layout->boundingRect().translated(layout->position());
    }

protected:
    void documentChanged(int, int, int) override {
        stale_ = true;
        const QSizeF before = size_;
        ensureLaidOut();
        if (size_ != before) emit documentSizeChanged(size_);
        emit update();
    }

private:
    // Block layouts belong to the document, not to this: laying them out leaves this unchanged.
    void ensureLaidOut() const {
        if (!stale_) return;
        stale_ = false;
        // The document's margins are its root frame's (a label sets them there to none).
        const QTextFrameFormat frame = document()->rootFrame()->frameFormat();
        const qreal across = frame.leftMargin() + frame.rightMargin();
        const qreal width = document()->textWidth() < 0 ? -1 : std::max<qreal>(0, document()->textWidth() - across);
        qreal y = frame.topMargin(), widest = 0;
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
            QTextLayout* layout = block.layout();
            layout->setPosition({frame.leftMargin(), y});
            y += layOut(*layout, block.text(), width, widest);
        }
        size_ = QSizeF(widest + across, y + frame.bottomMargin());
    }

    // Lays out one paragraph at width (-1: no width, no wrapping); its height. widest grows to
    // its widest line.
    qreal layOut(QTextLayout& layout, const QString& text, qreal width, qreal& widest) const {
        QTextOption option = document()->defaultTextOption();
        const bool wraps = width >= 0 && option.wrapMode() != QTextOption::NoWrap && option.wrapMode() != QTextOption::ManualWrap;
        const std::vector<Path> paths = wraps ? pathsIn(text) : std::vector<Path>{};
        const bool leftToRight = std::none_of(text.begin(), text.end(), [](QChar c) {
            return c.direction() == QChar::DirR || c.direction() == QChar::DirAL;
        });
        std::vector<qsizetype> ends;
        if (!paths.empty() && leftToRight) {
            // Where each place of the text stands on one line: the widths lines are chosen by.
            option.setWrapMode(QTextOption::NoWrap);
            layout.setTextOption(option);
            layout.beginLayout();
            QTextLine whole = layout.createLine();
            whole.setLineWidth(1e6);
            std::vector<qreal> x(std::size_t(text.size()) + 1);
            for (qsizetype at = 0; at <= text.size(); ++at) x[std::size_t(at)] = whole.cursorToX(int(at));
            layout.endLayout();
            ends = lineEnds(text, paths, x, width);
            // Each line is then cut where chosen: anywhere, given the room its text takes.
            option.setWrapMode(QTextOption::WrapAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            qreal y = 0;
            qsizetype start = 0;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                const auto next = std::upper_bound(ends.begin(), ends.end(), start);
                if (next == ends.end()) line.setLineWidth(width);
                else fit(line, start, *next, x[std::size_t(*next)] - x[std::size_t(start)]);
                line.setPosition({0, y});
                y += line.height();
                widest = std::max(widest, line.naturalTextWidth());
                start = line.textStart() + line.textLength();
            }
            layout.endLayout();
            return y;
        }
        if (!wraps) option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        qreal y = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(wraps ? width : 1e6);
            line.setPosition({0, y});
            y += line.height();
            widest = std::max(widest, line.naturalTextWidth());
        }
        layout.endLayout();
        return y;
    }

    // Where lines of width end, from left to right, given where each place of the text stands on
    // one line: at the last break that fits, or at the first one where none fits. The breaks are
    // the toolkit's, less those inside a path and plus one before each path; inside a path that
    // does not fit on a line, with the marks that cling to it, the break right after each of its
    // separators but the leading one is kept.
    static std::vector<qsizetype> lineEnds(const QString& text, const std::vector<Path>& paths, const std::vector<qreal>& x,
                                           qreal width) {
        const auto size = std::size_t(text.size());
        std::vector<bool> breaks(size + 1, false);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
        for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
            if (finder.boundaryReasons() & QTextBoundaryFinder::BreakOpportunity) breaks[std::size_t(at)] = true;
        for (const Path& path : paths) {
            const bool wide = x[std::size_t(path.wordEnd)] - x[std::size_t(path.wordStart)] > width;
            for (qsizetype at = path.start + 1; at < path.end; ++at)
                breaks[std::size_t(at)] = breaks[std::size_t(at)] && wide && text[at - 1] == u'/' && at - 1 != path.start;
            // The toolkit keeps a slash on the line of the space before it.
            if (path.wordStart > 0 && text[path.wordStart - 1].isSpace()) breaks[std::size_t(path.wordStart)] = true;
        }
        breaks[size] = true;
        std::vector<qsizetype> ends;
        for (std::size_t start = 0; start < size;) {
            std::size_t end = 0;
            for (std::size_t at = start + 1; at <= size; ++at) {
                if (!breaks[at]) continue;
                std::size_t ink = at;
                while (ink > start && text[qsizetype(ink) - 1].isSpace()) --ink;
                if (x[ink] - x[start] <= width || end == 0) end = at;
                if (x[ink] - x[start] > width) break;
            }
            ends.push_back(qsizetype(end));
            start = end;
        }
        return ends;
    }

    // Lays out line, which starts at start, to end at end, where its text takes room: given that
    // room, the toolkit's line cut anywhere ends there. A glyph that reaches past its advance asks
    // a little more.
    static void fit(QTextLine& line, qsizetype start, qsizetype end, qreal room) {
        for (qreal more = 0.5; more < 8; more += 1) {
            line.setLineWidth(room + more);
            if (line.textStart() + line.textLength() >= end) break;
        }
        if (line.textStart() + line.textLength() != end) line.setNumColumns(int(end - start));
    }

    mutable bool stale_ = true;
    mutable QSizeF size_;
};

QTextDocument* documentOf(const QLabel& label) { return label.findChild<QTextDocument*>(); }

} // namespace

void keepIn(QLabel& label) {
    QTextDocument* document = documentOf(label);
    if (!document || dynamic_cast<Layout*>(document->documentLayout())) return;
    document->setDocumentLayout(new Layout(document));
    // The label measured its text with the toolkit's lines: set anew, it measures it again.
    const QString text = label.text();
    label.setText(QString());
    label.setText(text);
}

std::vector<QString> lines(const QLabel& label) {
    std::vector<QString> found;
    QTextDocument* document = documentOf(label);
    if (!document) return found;
    // The label gives its document the text as it measures it; at the width it draws it at.
    label.sizeHint();
    if (label.wordWrap()) document->setTextWidth(label.contentsRect().width() - 2 * label.margin() - std::max(0, label.indent()));
    document->documentLayout()->documentSize();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (int index = 0; index < block.layout()->lineCount(); ++index) {
            const QTextLine line = block.layout()->lineAt(index);
            found.push_back(block.text().mid(line.textStart(), line.textLength()));
        }
    return found;
}

} // namespace quorvex::WholePaths
