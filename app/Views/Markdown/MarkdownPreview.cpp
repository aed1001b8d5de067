#include "Views/Markdown/MarkdownPreview.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QEvent>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QOpenGLContext>
#include <QVBoxLayout>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <filesystem>

#include "Engine/FileFormat.hpp"
#include "PreviewModuleBuildId.hpp"
#include "Platform/Dispatch.hpp"
#include "Platform/LargeBuffers.hpp"
#include "Platform/ModuleEntry.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Qt/FileNames.hpp"
#include "Platform/Qt/PaletteLook.hpp"
#include "Storage/MappedFile.hpp"
#include "Views/Markdown/MarkdownPageChunks.hpp"

QT_BEGIN_NAMESPACE
// Qt's own setter of the context every OpenGL context of the process shares with; exported by
// Qt GUI and declared by the modules of Qt that make that context themselves.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
QT_END_NAMESPACE

namespace quorvex {

namespace {

// What the scripts share about a page in pieces (see MarkdownPageChunks): each piece waits in an
// empty box of estimated height, numbered in data-chunk, until its markup is put in. The preview
// sends the markup of the pieces near the view as they are wanted, and the rest ahead of need,
// kept beside the page until the view reaches its box. The object lives as long as the page, in
// the preview's own script world. On a page in one piece there are no boxes and these do nothing.
const char* const piecesScript = R"js(var pieces = window.quorvexPieces || (window.quorvexPieces = {
    // The markup of every box sent, by box number: sent ahead of need, or put in and kept to be
    // put in again after the box was emptied.
    kept: {},
    keep: function (markups) {
        var self = this;
        Object.keys(markups).forEach(function (key) { self.kept[key] = markups[key]; });
    },
    // The numbers of the boxes laid out (as keys), and the height each emptied box took when it
    // was, by number (until another width or zoom): kept here, as a page may have thousands.
    open: {},
    measured: [],
    // The height last given to each waiting box by its sketch, by number.
    heights: [],
    // Puts the kept markup of these boxes in where they wait; whether there was any.
    fillKept: function (numbers) {
        var self = this, markups = {}, any = false;
        numbers.forEach(function (number) {
            if (!(number in self.kept) || number in self.open) return;
            markups[number] = self.kept[number];
            any = true;
        });
        if (any) {
            this.fill(markups);
            this.size();
        }
        return any;
    },
    // Puts markup into the boxes it names ({number: markup}). A box wholly above the view keeps the
    // view where it is; a page at its end stays at its end, and one that stands where the program
    // put it is still taken as unmoved.
    fill: function (markups) {
        var self = this, root = document.documentElement;
        var placed = String(window.scrollY) === root.dataset.shownAt;
        var atEnd = window.scrollY > 0 && window.scrollY + window.innerHeight >= root.scrollHeight - 1;
        Object.keys(markups).forEach(function (key) {
            var box = self.all()[key];
            if (!box || key in self.open) return;
            // Less than a pixel of it in view is above the view: the engine scrolls by whole
            // pixels, so a page moved to an anchor at a fractional place leaves the box before it
            // reaching that little way in, and its text must not push the anchor out of view.
            var above = box.getBoundingClientRect().bottom < 1;
            // Measured at what follows the box, which also counts margins that reach out of it.
            var after = function () {
                return box.nextElementSibling ? box.nextElementSibling.getBoundingClientRect().top : box.getBoundingClientRect().bottom;
            };
            var before = after();
            box.removeAttribute('data-pending');
            self.open[key] = true;
            delete self.measured[key];
            delete self.heights[key];
            box.style.height = '';
            box.innerHTML = self.kept[key] = markups[key];
            self.fitColumns(box);
            if (above) window.scrollBy(0, after() - before);
            if (atEnd) window.scrollTo(0, root.scrollHeight);
        });
        if (placed) root.dataset.shownAt = window.scrollY;
    },
    // Empties the boxes laid out more than three views from the view, each at the height it took,
    // so that the page lays out only what is near the view; their markup stays kept. A box that
    // holds some of the selection stays, and so does a page that stands where it was put.
    release: function () {
        if (this.moving()) return;
        var self = this, root = document.documentElement;
        var placed = String(window.scrollY) === root.dataset.shownAt;
        var selection = window.getSelection();
        var range = selection.rangeCount && !selection.isCollapsed ? selection.getRangeAt(0) : null;
        var far = 3 * window.innerHeight;
        Object.keys(this.open).forEach(function (key) {
            var box = self.all()[key], r = box.getBoundingClientRect();
            if ((r.bottom > -far && r.top < window.innerHeight + far) || !(key in self.kept)) return;
            if (range && range.intersectsNode(box)) return;
            // What follows the box stays where it stands: measured there, which also counts the
            // margins that reach out of the box.
            var after = function () {
                return box.nextElementSibling ? box.nextElementSibling.getBoundingClientRect().top : box.getBoundingClientRect().bottom;
            };
            var before = after();
            var height = Math.max(1, before - r.top);
            box.innerHTML = '';
            box.setAttribute('data-pending', '');
            delete self.open[key];
            box.style.height = height + 'px';
            var moved = after() - before;
            if (moved) box.style.height = (height = Math.max(1, height - moved)) + 'px';
            self.measured[key] = height;
            if (r.bottom <= 0) window.scrollBy(0, after() - before);
        });
        if (placed) root.dataset.shownAt = window.scrollY;
    },
    // The widths of the columns of each table cut into pieces (by data-table), from the first of
    // its pieces laid out: every piece takes them, so that the pieces line up as one table.
    columns: {},
    fitColumns: function (box) {
        var self = this;
        box.querySelectorAll('table[data-table]').forEach(function (table) {
            var key = table.dataset.table;
            if (!self.columns[key]) {
                var row = table.querySelector('tr');
                if (!row) return;
                self.columns[key] = Array.from(row.children, function (cell) { return cell.getBoundingClientRect().width; });
            }
            var group = document.createElement('colgroup');
            self.columns[key].forEach(function (width) {
                var column = document.createElement('col');
                column.style.width = width + 'px';
                group.appendChild(column);
            });
            table.insertBefore(group, table.firstChild);
            // Laid out by those columns alone, not by its cells (a table of the page is a block
            // that scrolls sideways; this one is as wide as its columns).
            table.style.display = 'table';
            table.style.tableLayout = 'fixed';
            table.style.width = self.columns[key].reduce(function (sum, width) { return sum + width; }, 0) + 'px';
        });
    },
    // Every box, in page order (their number is their place).
    all: function () { return this.boxes || (this.boxes = Array.from(document.querySelectorAll('[data-chunk]'))); },
    // The place of the first box whose bottom lies below this distance from the view's top (the
    // boxes stand one below the other): found by halves, as a page may have thousands.
    firstBelow: function (y) {
        var boxes = this.all(), low = 0, high = boxes.length;
        while (low < high) {
            var middle = (low + high) >> 1;
            if (boxes[middle].getBoundingClientRect().bottom > y) high = middle;
            else low = middle + 1;
        }
        return low;
    },
    // The numbers of the boxes that still wait between these distances from the view's top, in
    // views (negative above it).
    waiting: function (from, to) {
        var found = [], boxes = this.all();
        for (var i = this.firstBelow(from * window.innerHeight); i < boxes.length; i++) {
            if (boxes[i].getBoundingClientRect().top > to * window.innerHeight) break;
            if (!(i in this.open)) found.push(i);
        }
        return found;
    },
    // The numbers of the boxes that still wait for markup not kept, from a view above the view to
    // two views below it; kept markup there is put in first, unless the page is moving.
    wanted: function () {
        if (!this.moving()) this.fillKept(this.waiting(-1, 2));
        var kept = this.kept;
        return this.waiting(-1, 2).filter(function (number) { return !(number in kept); });
    },
    // What each kind of block adds to the page, measured once from samples laid out as the page's
    // own blocks are (its width, type and zoom): the distance each puts between the paragraphs
    // around it, and how many characters a line holds, in the page's own text where there is some.
    units: null,
    measure: function () {
        var text = '';
        document.querySelectorAll('[data-chunk]:not([data-pending]) p').forEach(function (p) {
            if (text.length < 4000 && !p.closest('.footnotes')) text += p.textContent + ' ';
        });
        text = text.replace(/\s+/g, ' ').trim();
        if (text.length < 400) text = new Array(40).join('Some words of a paragraph as a page holds them, of every usual length. ');
        var characters = Array.from(text).length;
        var kinds = {
            p: '', h1: '<h1>x</h1>', h2: '<h2>x</h2>', h3: '<h3>x</h3>', h4: '<h4>x</h4>', h5: '<h5>x</h5>', h6: '<h6>x</h6>',
            list1: '<ul><li>x</li></ul>', list3: '<ul><li>x</li><li>x</li><li>x</li></ul>',
            table1: '<table><thead><tr><th>x</th></tr></thead><tbody><tr><td>x</td></tr></tbody></table>',
            table3: '<table><thead><tr><th>x</th></tr></thead><tbody><tr><td>x</td></tr><tr><td>x</td></tr><tr><td>x</td></tr></tbody></table>',
            pre1: '<pre><code>x\n</code></pre>', pre3: '<pre><code>x\nx\nx\n</code></pre>', hr: '<hr>',
            notes1: '<section class="footnotes"><ol><li><p>x</p></li></ol></section>',
            notes3: '<section class="footnotes"><ol><li><p>x</p></li><li><p>x</p></li><li><p>x</p></li></ol></section>',
            long: '<p data-text></p>', longItem: '<ul><li data-text></li></ul>',
            longNote: '<section class="footnotes"><ol><li><p data-text></p></li></ol></section>'
        };
        var sample = document.createElement('div');
        sample.style.cssText = 'height: 0; overflow: hidden; visibility: hidden';
        Object.keys(kinds).forEach(function (kind) {
            var part = document.createElement('div');
            part.dataset.kind = kind;
            part.innerHTML = '<p>x</p>' + kinds[kind] + '<p>x</p>';
            sample.appendChild(part);
        });
        sample.querySelectorAll('[data-text]').forEach(function (element) { element.textContent = text; });
        document.body.appendChild(sample);
        var step = {}, height = {};
        sample.querySelectorAll('[data-kind]').forEach(function (part) {
            var first = part.firstElementChild, last = part.lastElementChild, middle = first.nextElementSibling;
            step[part.dataset.kind] = last.getBoundingClientRect().top - first.getBoundingClientRect().top;
            height[part.dataset.kind] = (middle.querySelector('[data-text]') || middle.querySelector('p') || middle).getBoundingClientRect().height;
        });
        var line = sample.querySelector('[data-kind=p] p').getBoundingClientRect().height;
        var noteLine = sample.querySelector('[data-kind=notes1] section p').getBoundingClientRect().height;
        sample.remove();
        var u = { line: line, paragraph: step.p, noteLine: noteLine, headings: [] };
        ['h1', 'h2', 'h3', 'h4', 'h5', 'h6'].forEach(function (h) { u.headings.push(step[h] - step.p); });
        u.item = (step.list3 - step.list1) / 2;
        u.list = step.list1 - step.p - u.item;
        u.row = (step.table3 - step.table1) / 2;
        u.table = step.table1 - step.p - 2 * u.row;
        u.codeLine = (step.pre3 - step.pre1) / 2;
        u.code = step.pre1 - step.p - u.codeLine;
        u.rule = step.hr - step.p;
        u.note = (step.notes3 - step.notes1) / 2;
        // Characters a line holds: the last line of a sample is half full, as paragraphs' are.
        var perLine = function (h, l) { return characters / Math.max(h / l - 0.5, 0.5); };
        u.characters = perLine(height.long, line);
        u.itemCharacters = perLine(height.longItem, line);
        u.noteCharacters = perLine(height.longNote, noteLine);
        return u;
    },
    // The height a box's sketch (see MarkdownPageChunks::Sketch) takes with these units.
    estimate: function (sketch, u) {
        var s = sketch.split(' ').map(Number);
        // Each block holds a line at least; longer ones wrap, their last line half full.
        var lines = function (blocks, characters, perLine) { return blocks ? Math.max(blocks, characters / perLine + blocks / 2) : 0; };
        var height = s[0] * (u.paragraph - u.line) + u.line * lines(s[0], s[1], u.characters);
        height += s[2] * (u.item - u.line) + u.line * lines(s[2], s[3], u.itemCharacters) + s[4] * u.list;
        for (var level = 0; level < 6; level++) height += s[5 + level] * u.headings[level];
        height += s[11] * u.table + s[12] * u.row + s[13] * u.code + s[14] * u.codeLine + s[15] * u.rule;
        height += s[16] * (u.note - u.noteLine) + u.noteLine * lines(s[16], s[17], u.noteCharacters);
        return Math.max(height, 1);
    },
    // While the page scrolls (a drag of the scroll bar, a wheel's turn), each frame should follow
    // the hand: the scroll's own handler fills the view, and what costs a layout of more than that
    // (the boxes around the view, emptying far ones, resizing the waiting ones) waits until the
    // page has stood still for a moment (the preview then sizes and fills again), as the view may
    // be elsewhere by then.
    scrolled: -Infinity,
    moving: function () { return performance.now() - this.scrolled < 150; },
    // Sizes the waiting boxes by their sketches, refined by how far the filled boxes came out from
    // theirs. A box wholly above the view keeps the view where it is; a page at its end stays there.
    size: function () {
        var u = this.units || (this.units = this.measure());
        var self = this;
        var root = document.documentElement;
        var placed = String(window.scrollY) === root.dataset.shownAt;
        var atEnd = window.scrollY > 0 && window.scrollY + window.innerHeight >= root.scrollHeight - 1;
        var boxes = this.all();
        if (this.estimated !== u) {
            this.estimates = boxes.map(function (box) { return self.estimate(box.dataset.sketch || '', u); });
            this.estimated = u;
        }
        var estimates = this.estimates, measured = this.measured, heights = this.heights;
        var taken = 0, estimated = 0;
        Object.keys(this.open).forEach(function (key) {
            var i = Number(key), top = boxes[i].getBoundingClientRect().top;
            // Up to the next box: margins that reach out of this one count too.
            taken += (i + 1 < boxes.length ? boxes[i + 1].getBoundingClientRect().top : boxes[i].getBoundingClientRect().bottom) - top;
            estimated += estimates[i];
        });
        measured.forEach(function (height, i) {
            taken += height;
            estimated += estimates[i];
        });
        var factor = estimated > 0 ? Math.min(1.6, Math.max(0.6, taken / estimated)) : 1;
        // A small change of the factor resizes no box: a box given another height makes the
        // engine lay out every box again, in the frame that fills a box as the view reaches it.
        if (this.factor && Math.abs(factor / this.factor - 1) < 0.05) factor = this.factor;
        // Nor does any while the page moves.
        else if (this.factor && this.moving()) factor = this.factor;
        this.factor = factor;
        // What the view shows stays put: measured at the first box that reaches into it (the
        // engine may keep it in place itself).
        var held = boxes[this.firstBelow(0)];
        var before = held ? held.getBoundingClientRect().top : 0;
        for (var i = 0; i < boxes.length; i++) {
            if (i in this.open || measured[i] !== undefined) continue;
            var height = Math.max(1, Math.round(estimates[i] * factor));
            if (heights[i] !== height) boxes[i].style.height = (heights[i] = height) + 'px';
        }
        if (held && held.getBoundingClientRect().top !== before) window.scrollBy(0, held.getBoundingClientRect().top - before);
        if (atEnd) window.scrollTo(0, root.scrollHeight);
        if (placed) root.dataset.shownAt = window.scrollY;
    },
    // A link to an anchor that still waits in a box names it in the page's address instead, which
    // tells the preview to fill that box and go there; other anchors the page follows itself.
    listen: function () {
        // The view that reaches a box whose markup is kept shows it in the frame that reached it:
        // the engine draws that frame once the markup is laid out, never the empty box.
        document.addEventListener('scroll', function () {
            var pieces = window.quorvexPieces;
            pieces.scrolled = performance.now();
            pieces.fillKept(pieces.waiting(0, 1));
        }, { passive: true });
        // Another width or zoom lays the samples out anew, and the text of emptied boxes would
        // take other heights now.
        window.addEventListener('resize', function () {
            window.quorvexPieces.units = null;
            window.quorvexPieces.measured = [];
        });
        document.addEventListener('click', function (event) {
            var link = event.target.closest ? event.target.closest('a[href]') : null;
            var href = link ? link.getAttribute('href') : '';
            if (href.charAt(0) !== '#' || href.length < 2) return;
            var names = [href.substring(1)];
            try { names.push(decodeURIComponent(names[0])); } catch (e) {}
            if (names.some(function (name) { return document.getElementById(name); })) return;
            event.preventDefault();
            try { history.pushState(null, '', href); } catch (e) {}
        }, true);
    },
    // The text of the selection when it reaches into boxes that wait (their markup kept beside the
    // page), written as the engine writes the text of a selection; null when it does not, and the
    // engine copies it as it copies any selection.
    selectionText: function () {
        var selection = window.getSelection();
        if (!selection.rangeCount || selection.isCollapsed) return null;
        var range = selection.getRangeAt(0), self = this;
        var boxes = Array.from(document.querySelectorAll('[data-chunk]')).filter(function (box) { return range.intersectsNode(box); });
        if (!boxes.some(function (box) { return box.hasAttribute('data-pending'); })) return null;
        // Line breaks asked for before what comes next (the most asked for wins), and whether
        // white space comes before it.
        var out = '', breaks = 0, space = false;
        var put = function (text) {
            if (breaks) out += '\n'.repeat(breaks);
            else if (space && out && !/[\n\t]$/.test(out)) out += ' ';
            breaks = 0;
            space = false;
            out += text;
        };
        var need = function (count) {
            if (out) breaks = Math.max(breaks, count);
            space = false;
        };
        var blocks = /^(H[1-6]|UL|OL|LI|BLOCKQUOTE|PRE|TABLE|THEAD|TBODY|TR|SECTION|DIV|HR)$/;
        var walk = function (node, preformatted) {
            if (node.nodeType === Node.TEXT_NODE) {
                if (preformatted) return put(node.data);
                var text = node.data.replace(/[ \t\n\r\f]+/g, ' ');
                if (text.charAt(0) === ' ') space = space || out.length > 0;
                var trailing = text.length > 1 && text.charAt(text.length - 1) === ' ';
                text = text.trim();
                if (text) put(text);
                if (trailing) space = true;
                return;
            }
            var name = node.nodeType === Node.ELEMENT_NODE ? node.tagName : '';
            if (name === 'BR') return put('\n');
            if (name === 'IMG' || name === 'INPUT' || name === 'STYLE') return;
            var around = name === 'P' ? 2 : blocks.test(name) ? 1 : 0;
            if (around) need(around);
            for (var child = node.firstChild; child; child = child.nextSibling) walk(child, preformatted || name === 'PRE');
            if (around) need(around);
            if ((name === 'TD' || name === 'TH') && node.nextElementSibling) put('\t');
        };
        boxes.forEach(function (box) {
            need(1);
            if (box.hasAttribute('data-pending')) {
                var markup = document.createElement('template');
                markup.innerHTML = self.kept[box.dataset.chunk] || '';
                walk(markup.content, false);
                return;
            }
            var part = document.createRange();
            part.selectNodeContents(box);
            if (box.contains(range.startContainer)) part.setStart(range.startContainer, range.startOffset);
            if (box.contains(range.endContainer)) part.setEnd(range.endContainer, range.endOffset);
            walk(part.cloneContents(), false);
        });
        return out;
    },
    // Moves the page to the element of the first of the names that one has.
    reveal: function (names) {
        for (var i = 0; i < names.length; i++) {
            var target = document.getElementById(names[i]);
            if (target) {
                target.scrollIntoView();
                return true;
            }
        }
        return false;
    }
});
)js";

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

QString withPieces(const char* script) { return QString::fromLatin1(piecesScript) + QString::fromLatin1(script); }

// Appends UTF-8 text to a script as a string literal, without a copy of it in another form
// beside: the markup of a batch of pieces is megabytes.
void appendLiteral(QString& script, std::string_view text) {
    const QString decoded = QString::fromUtf8(text.data(), qsizetype(text.size()));
    const qsizetype needed = script.size() + decoded.size() + decoded.size() / 32 + 2;
    if (script.capacity() < needed) script.reserve(std::max(needed, 2 * script.capacity()));
    script += u'"';
    qsizetype copied = 0;
    for (qsizetype i = 0; i < decoded.size(); ++i) {
        const char16_t c = decoded[i].unicode();
        // Line and paragraph separators end a line in older scripts' literals.
        if (c >= 0x20 && c != u'"' && c != u'\\' && c != 0x2028 && c != 0x2029) continue;
        script += QStringView(decoded).sliced(copied, i - copied);
        // Written in place: a page's markup has a line end every few dozen characters.
        static constexpr char16_t hex[] = u"0123456789abcdef";
        const char16_t escape[6] = {u'\\', u'u', hex[c >> 12], hex[(c >> 8) & 0xf], hex[(c >> 4) & 0xf], hex[c & 0xf]};
        script.append(reinterpret_cast<const QChar*>(escape), 6);
        copied = i + 1;
    }
    script += QStringView(decoded).sliced(copied);
    script += u'"';
}

std::atomic<size_t> largestWholePage{MarkdownPreview::defaultLargestWholePage};
std::atomic<size_t> pieceBytes{MarkdownPreview::defaultPieceBytes};

// The page follows the window's appearance, not the engine's idea of the desktop's: the colours of
// the page's style sheet for the appearance the palette shows, put after that sheet.
QString appearanceStyle(bool dark) {
    return dark ? QStringLiteral(":root { color-scheme: dark; --text: #e6edf3; --secondary: #9198a1; --border: #3d444d;"
                                 " --code-background: rgba(101, 108, 118, 0.2); --link: #4493f8; }")
                : QStringLiteral(":root { color-scheme: light; --text: #1f2328; --secondary: #59636e; --border: #d1d9e0;"
                                 " --code-background: rgba(129, 139, 152, 0.12); --link: #0969da; }");
}

// The first non-empty piece of an address before "#": what makes two addresses the same page.
QString pageKey(const QUrl& url) {
    for (const QString& piece : url.toString().split(QLatin1Char('#')))
        if (!piece.isEmpty()) return piece;
    return QString();
}

bool isTextFile(const QString& path) {
    std::shared_ptr<MappedFile> file = MappedFile::open(FileNames::pathBytes(path));
    return file && FileFormat::detect(*file).textEncoding.has_value();
}

// Stands in for the engine when its module cannot be loaded: the preview shows why, and stays empty.
class UnavailableEngine final : public MarkdownWebPage {
public:
    UnavailableEngine(QWidget* parent, const QString& reason) : label_(new QLabel(reason, parent)) {
        label_->setTextFormat(Qt::PlainText);
        label_->setAlignment(Qt::AlignCenter);
        label_->setWordWrap(true);
    }
    QWidget* view() const override { return label_; }
    void setHtml(const QString&, const QUrl&) override {}
    void load(const QUrl&) override {}
    QUrl url() const override { return QUrl(); }
    void runScript(const QString&, std::function<void(const QVariant&)>) override {}
    void setLoadsRemoteImages(bool loads) override { loadsRemoteImages_ = loads; }
    bool loadsRemoteImages() const override { return loadsRemoteImages_; }
    void setZoomFactor(double) override {}
    bool hasSelection() const override { return false; }
    void copySelection() override {}
    void selectAll() override {}
    const std::vector<Request>& requests() const override { return requests_; }
    void clearRequests() override {}

private:
    QLabel* label_;
    bool loadsRemoteImages_ = true;
    std::vector<Request> requests_;
};

QString& engineModulePath() {
    static QString path;
    return path;
}

// The engine draws through OpenGL contexts shared with the windows' and finds them through Qt's
// global share context. Qt makes that context while the application is constructed when asked
// before, which costs every launch a graphics context (a large share of a launch on a software
// renderer) for a preview most sessions never show. So it is made here, just before the engine
// is loaded, as the engine would make it itself; the engine cannot start without one. A context
// that cannot be created (no OpenGL) still stands: the engine then draws in software.
void shareGraphicsContexts() {
    if (QOpenGLContext::globalShareContext()) return;
    static QOpenGLContext* shared = nullptr;
    shared = new QOpenGLContext;
    shared->setFormat(QSurfaceFormat::defaultFormat());
    shared->create();
    qt_gl_set_global_share_context(shared);
    qAddPostRoutine([] {
        if (QOpenGLContext::globalShareContext() == shared) qt_gl_set_global_share_context(nullptr);
        delete shared;
        shared = nullptr;
    });
}

// The engine's module lies beside the window's module, in the build folder and once installed.
// Loaded once and kept for the life of the process: the engine cannot be unloaded. Only the
// module of this build is loaded: an upgrade may have replaced the file while the window ran, and
// another build's module may not fit this process (it is never loaded, so it runs nothing here).
MakeMarkdownWebPage engineEntry(QString& reason, bool& ofAnotherBuild) {
    static MakeMarkdownWebPage entry = nullptr;
    if (entry) return entry;
    std::vector<std::string> candidates;
    if (!engineModulePath().isEmpty()) candidates.push_back(QFile::encodeName(engineModulePath()).toStdString());
    Dl_info self{};
    if (::dladdr(reinterpret_cast<void*>(&engineEntry), &self) && self.dli_fname)
        candidates.push_back(QFile::encodeName(QFileInfo(QString::fromLocal8Bit(self.dli_fname)).absoluteDir().filePath(QStringLiteral(QUORVEX_PREVIEW_MODULE))).toStdString());
    std::erase_if(candidates, [&](const std::string& candidate) {
        // A module that is not there or cannot be read is left to the loader, which says why.
        const bool other = ::access(candidate.c_str(), R_OK) == 0 && moduleBuildId(candidate) != QUORVEX_PREVIEW_BUILD_ID;
        ofAnotherBuild |= other;
        return other;
    });
    if (candidates.empty()) return nullptr;
    shareGraphicsContexts();
    std::string reasons;
    entry = reinterpret_cast<MakeMarkdownWebPage>(loadModuleEntry(candidates, makeMarkdownWebPageEntry, reasons));
    reason += QString::fromLocal8Bit(reasons.c_str());
    return entry;
}

// The engine's sandbox does not start for root, and the engine then ends the whole process.
// Only an environment that has switched the sandbox off itself (as the tests do) gets the engine.
bool sandboxCannotStart() {
    if (::geteuid() != 0) return false;
    const QByteArray disabled = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    if (!disabled.isEmpty() && disabled != "0") return false;
    return !qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").split(' ').contains("--no-sandbox");
}

// The engine scrolls the page on the thread that lays it out. Scrolled on a thread of its own, it
// would draw a box that waits for its piece empty until the piece is laid out; so the frame that
// scrolls to it is drawn once the piece is in (the pages have no scripts that could hold the
// scrolling up). The engine reads its switches when the first page is made; only this process's
// engine takes it, not the programs started later.
std::unique_ptr<MarkdownWebPage> startEngine(MakeMarkdownWebPage entry, QWidget* parent, MarkdownWebPage::Events events) {
    static const char* const variable = "QTWEBENGINE_CHROMIUM_FLAGS";
    const bool had = qEnvironmentVariableIsSet(variable);
    const QByteArray switches = qgetenv(variable);
    qputenv(variable, switches + " --disable-threaded-scrolling");
    std::unique_ptr<MarkdownWebPage> page(entry(parent, std::move(events)));
    if (had) qputenv(variable, switches);
    else qunsetenv(variable);
    return page;
}

std::unique_ptr<MarkdownWebPage> makeEngine(QWidget* parent, MarkdownWebPage::Events events) {
    if (sandboxCannotStart())
        return std::make_unique<UnavailableEngine>(parent, QString::fromUtf8(MarkdownPreview::runningAsRootSentence));
    QString reason;
    bool ofAnotherBuild = false;
    if (MakeMarkdownWebPage entry = engineEntry(reason, ofAnotherBuild)) return startEngine(entry, parent, std::move(events));
    if (ofAnotherBuild) return std::make_unique<UnavailableEngine>(parent, QString::fromUtf8(MarkdownPreview::updatedWhileRunningSentence));
    return std::make_unique<UnavailableEngine>(parent, QStringLiteral("The Markdown preview cannot be shown: its module did not load.") + reason);
}

} // namespace

void MarkdownPreview::setEngineModule(const QString& path) { engineModulePath() = path; }

MarkdownPreview::ProgressSign::ProgressSign(QWidget* parent) : QWidget(parent) {
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    auto* sentence = new QLabel(tr("Rendering the page\u2026"), this);
    sentence->setAlignment(Qt::AlignCenter);
    layout->addWidget(sentence);
    auto* bar = new QProgressBar(this);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(200);
    layout->addWidget(bar, 0, Qt::AlignHCenter);
    layout->addStretch();
}

MarkdownPreview::MarkdownPreview(QWidget* parent) : QWidget(parent) {
    MarkdownWebPage::Events events;
    events.loadFinished = [this](bool ok) { loadFinished(ok); };
    events.linkClicked = [this](const QUrl& url) { return handleLink(url); };
    events.scrolled = [this] {
        settling_.start();
        fillAroundView();
    };
    events.urlChanged = [this](const QUrl& url) { urlChanged(url); };
    events.contextMenu = [this](const QPoint& at) { showContextMenu(at); };
    events.contextMenuKey = [this] { showContextMenuAtSelection(); };
    events.copyRequested = [this] { copy(); };
    page_ = makeEngine(this, std::move(events));
    settling_.setSingleShot(true);
    settling_.setInterval(200);
    connect(&settling_, &QTimer::timeout, this, &MarkdownPreview::settle);
    setLoadsRemoteImages(true);
    webView_ = page_->view();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(webView_);

    // Over the page, out of the layout.
    progress_ = new ProgressSign(this);
    progress_->hide();

    handlers_.openExternally = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    // The file manager opens the folder; the file itself is never handed to an opener.
    handlers_.reveal = [](const QString& path) {
        const std::filesystem::path target(FileNames::pathBytes(path));
        std::error_code failed;
        const std::filesystem::path folder = std::filesystem::is_directory(target, failed) ? target : target.parent_path();
        QDesktopServices::openUrl(FileNames::fileAddress(folder.string()));
    };
}

MarkdownPreview::~MarkdownPreview() {
    // The page answers its pending scripts as it goes; whoever asked may be going away with this
    // preview, so those answers are dropped.
    closing_ = true;
    page_.reset();
}

std::unique_ptr<QMenu> MarkdownPreview::makeContextMenu() {
    auto menu = std::make_unique<QMenu>(this);
    menu->addAction(tr("Copy"), this, &MarkdownPreview::copy)->setEnabled(canCopy());
    menu->addAction(tr("Select All"), this, &MarkdownPreview::selectAll);
    return menu;
}

void MarkdownPreview::showContextMenu(QPoint at) {
    if (!webView_->rect().contains(at)) at = webView_->rect().center();
    makeContextMenu()->exec(webView_->mapToGlobal(at));
}

void MarkdownPreview::showContextMenuAtSelection() {
    // The bottom left of the selection's last line, in the page's pixels; nothing without one.
    static const QString selectionPlace = QStringLiteral(
        "(function () { const s = window.getSelection();"
        " if (!s || s.rangeCount === 0 || s.isCollapsed) return null;"
        " const boxes = s.getRangeAt(s.rangeCount - 1).getClientRects();"
        " if (boxes.length === 0) return null;"
        " const last = boxes[boxes.length - 1]; return [last.left, last.bottom]; })()");
    // The Menu key can ask twice (the window's chord and the platform's own request), both before
    // the page answers: one menu.
    if (keyMenuAsked_) return;
    keyMenuAsked_ = true;
    evaluate(selectionPlace, [this](const QVariant& answer) {
        keyMenuAsked_ = false;
        const QVariantList place = answer.toList();
        QPoint at(-1, -1);
        if (place.size() == 2) at = (QPointF(place[0].toDouble(), place[1].toDouble()) * zoomFactor_).toPoint();
        showContextMenu(at);
    });
}

bool MarkdownPreview::canCopy() const { return page_->hasSelection(); }

void MarkdownPreview::selectAll() { page_->selectAll(); }

void MarkdownPreview::copy() {
    if (pieces_.empty()) return page_->copySelection();
    // The page is sent every piece it has not been sent yet, to take their text from.
    std::vector<size_t> unsent;
    for (size_t i = 0; i < pieces_.size(); ++i)
        if (!sent_[i]) unsent.push_back(i);
    QString script = withPieces("");
    if (!unsent.empty()) {
        script += QStringLiteral("pieces.keep(");
        appendMarkups(script, unsent);
        script += QStringLiteral(");\n");
    }
    const uint64_t generation = pageGeneration_;
    page_->runScript(script + QStringLiteral("pieces.selectionText()"), [this, generation](const QVariant& text) {
        if (closing_ || generation != pageGeneration_) return;
        if (text.typeId() == QMetaType::QString) QGuiApplication::clipboard()->setText(text.toString());
        else page_->copySelection();
    });
}

bool MarkdownPreview::showsDarkAppearance() const { return PaletteLook::isDark(palette()); }

void MarkdownPreview::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange || !showsPage_) return;
    const QByteArray literal = QJsonDocument(QJsonArray{appearanceStyle(showsDarkAppearance())}).toJson(QJsonDocument::Compact);
    page_->runScript(QStringLiteral("(function (css) { var s = document.querySelector('style[data-appearance]'); if (s) s.textContent = css; })(") +
                         QString::fromUtf8(literal) + QStringLiteral("[0])"),
                     {});
}

MarkdownPreview::PreparedPage MarkdownPreview::prepare(const std::string& renderedPage) {
    return prepare(MarkdownPageChunks::blocksOf(renderedPage));
}

MarkdownPreview::PreparedPage MarkdownPreview::prepare(MarkdownRenderer::PageBlocks page) { return prepared(std::move(page), largestWholePage); }

MarkdownPreview::PreparedPage MarkdownPreview::prepareLead(MarkdownRenderer::PageBlocks lead) {
    return prepared(std::move(lead), std::min<size_t>(largestWholePage, 2 * pieceBytes));
}

MarkdownPreview::PreparedPage MarkdownPreview::prepared(MarkdownRenderer::PageBlocks page, size_t largestWhole) {
    const auto whole = [](const std::string& head, const auto& parts, const std::string& tail) {
        qsizetype size = qsizetype(head.size() + tail.size());
        for (const auto& part : parts) size += qsizetype(part.size());
        QByteArray text;
        text.reserve(size);
        text.append(head.data(), qsizetype(head.size()));
        for (const auto& part : parts) text.append(part.data(), qsizetype(part.size()));
        text.append(tail.data(), qsizetype(tail.size()));
        return text;
    };
    size_t size = page.head.size() + page.tail.size();
    for (const std::string& block : page.blocks) size += block.size();
    if (size <= largestWhole) {
        MarkdownPageChunks::nameHeadings(page.blocks);
        return {whole(page.head, page.blocks, page.tail), {}};
    }
    // The headings are named as the blocks are joined into pieces, and each piece keeps the very
    // markup it was joined into: the page's tens of megabytes are never held twice.
    MarkdownPageChunks chunks = MarkdownPageChunks::split(std::move(page), pieceBytes, true);
    std::vector<std::string_view> markups;
    for (const MarkdownPageChunks::Chunk& chunk : chunks.chunks) markups.push_back(chunk.html);
    if (chunks.chunks.size() < 2) return {whole(chunks.head, markups, chunks.tail), {}};
    PreparedPage prepared{QByteArray::fromStdString(chunks.shell()), {}};
    prepared.pieces.reserve(chunks.chunks.size());
    for (MarkdownPageChunks::Chunk& chunk : chunks.chunks) {
        Piece& piece = prepared.pieces.emplace_back();
        // Kept while the page is shown: not with the room it grew into as it was made.
        if (chunk.html.capacity() > chunk.html.size() + chunk.html.size() / 4) chunk.html.shrink_to_fit();
        piece.html = std::make_shared<const std::string>(std::move(chunk.html));
        piece.firstLine = chunk.firstLine;
        piece.largestLine = chunk.largestLine;
        for (const std::string& name : chunk.names) piece.names.push_back(QString::fromStdString(name));
    }
    return prepared;
}

void MarkdownPreview::setPageCutting(size_t wholePage, size_t piece) {
    largestWholePage = wholePage;
    pieceBytes = piece;
}

void MarkdownPreview::show(const QString& renderedPage, const QUrl& baseFolder, int sourceLine) {
    show(prepare(renderedPage.toStdString()), baseFolder, sourceLine);
}

void MarkdownPreview::show(PreparedPage prepared, const QUrl& baseFolder, int sourceLine) {
    page_->clearRequests();
    QByteArray bytes = std::move(prepared.html);
    static const QByteArray headClosing = "</head>\n";
    if (const qsizetype at = bytes.indexOf(headClosing); at >= 0)
        bytes.insert(at, "<style data-appearance>" + appearanceStyle(showsDarkAppearance()).toUtf8() + "</style>\n");
    pendingSourceLine_ = sourceLine;
    base_ = baseFolder;
    showsPage_ = true;
    setPieces(std::move(prepared.pieces));
    if (bytes.size() <= largestInlinePage) {
        page_->setHtml(QString::fromUtf8(bytes), baseFolder);
        return;
    }
    // Too large for an inline page: from a file only this user can read, which names its base.
    const QByteArray headEnd = "<head>\n";
    const qsizetype at = bytes.indexOf(headEnd);
    // Fully encoded, the address holds no quote or angle bracket.
    if (at >= 0) bytes.insert(at + headEnd.size(), "<base href=\"" + baseFolder.toEncoded(QUrl::FullyEncoded) + "\">\n");
    if (!pageFolder_) {
        // In the application's private temporary folder, never the shared /tmp.
        try {
            const std::filesystem::path pattern = Paths::temporaryFolder() / (std::string(pageFolderPrefix) + "XXXXXX");
            pageFolder_ = std::make_unique<QTemporaryDir>(FileNames::pathText(pattern.string()));
            if (pageFolder_->isValid()) pageFolderLock_ = HeldFolder::hold(FileNames::pathBytes(pageFolder_->path()));
        } catch (const PrivateFolderError&) {
            // No folder: the page stays empty, as for any page that cannot be written.
        }
    }
    const QString path = pageFolder_ ? pageFolder_->filePath(QStringLiteral("page.html")) : QString();
    QFile file(path);
    if (!pageFolder_ || !pageFolder_->isValid() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || file.write(bytes) != bytes.size()) {
        file.remove();
        showsPage_ = false;
        page_->setHtml(QString(), QUrl());
        return;
    }
    file.close();
    page_->load(QUrl::fromLocalFile(path));
}

void MarkdownPreview::showProgress() {
    // Without the engine the sentence that says why stays in view.
    if (dynamic_cast<UnavailableEngine*>(page_.get())) return;
    progress_->setGeometry(rect());
    progress_->raise();
    progress_->show();
}

bool MarkdownPreview::showsProgress() const { return progress_->isVisible(); }

void MarkdownPreview::pageReady() {
    progress_->hide();
    emit pageShown();
}

void MarkdownPreview::clear() {
    progress_->hide();
    pendingSourceLine_.reset();
    base_ = QUrl();
    showsPage_ = false;
    setPieces({});
    page_->setHtml(QString(), QUrl());
    if (pageFolder_ && pageFolder_->isValid()) QFile::remove(pageFolder_->filePath(QStringLiteral("page.html")));
}

void MarkdownPreview::topSourceLine(std::function<void(std::optional<int>)> completion) {
    page_->runScript(QString::fromLatin1(topLineScript),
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
    page_->runScript(withPieces("") + placeScript(line), {});
}

std::vector<size_t> MarkdownPreview::piecesOfLine(int line) const {
    // The scroll-to-line script stops at the first block, in page order, that starts after the
    // line: it lies in the first piece that holds such a block. The block before it lies there
    // too or in the nearest piece before with a block at all. Page order is not line order: the
    // notes at the end start on lines all over the document.
    size_t stop = 0;
    while (stop < pieces_.size() && pieces_[stop].largestLine <= line) ++stop;
    std::vector<size_t> indices;
    if (stop < pieces_.size()) indices.push_back(stop);
    for (size_t i = stop; i-- > 0;) {
        indices.push_back(i);
        if (pieces_[i].largestLine > 0) break;
    }
    return indices;
}

QString MarkdownPreview::placeScript(int line) {
    return fillScript(piecesOfLine(line)) + QString::fromLatin1(scrollToLineScript) + QStringLiteral("(%1)").arg(line);
}

void MarkdownPreview::evaluate(const QString& script, std::function<void(const QVariant&)> completion) {
    page_->runScript(script, [this, completion = std::move(completion)](const QVariant& result) {
        if (!closing_) completion(result);
    });
}

QUrl MarkdownPreview::pageUrl() const { return page_->url(); }

void MarkdownPreview::setLoadsRemoteImages(bool loads) {
    page_->setLoadsRemoteImages(loads);
}
bool MarkdownPreview::loadsRemoteImages() const { return page_->loadsRemoteImages(); }

void MarkdownPreview::setEditorFontSize(double points) {
    zoomFactor_ = std::clamp(points / 12.0, 0.25, 5.0);
    page_->setZoomFactor(zoomFactor_);
}

void MarkdownPreview::setLinkHandlers(LinkHandlers handlers) { handlers_ = std::move(handlers); }

const std::vector<MarkdownPreview::Request>& MarkdownPreview::requests() const { return page_->requests(); }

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
    // The target is looked at by its bytes: a name that is not UTF-8 is found as it is.
    const QString path = QDir::cleanPath(FileNames::addressPath(url));
    const std::string bytes = FileNames::pathBytes(path);
    struct stat target {};
    if (path.isEmpty() || ::stat(bytes.c_str(), &target) != 0) return false;
    const bool isFile = S_ISREG(target.st_mode);
    // Programs and launchers are never started from a page, not even through the file manager.
    if (path.endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive) || (isFile && ::access(bytes.c_str(), X_OK) == 0))
        return false;
    if (isFile && isTextFile(path)) {
        if (handlers_.openDocument) handlers_.openDocument(path);
    } else if (handlers_.reveal) {
        handlers_.reveal(path);
    }
    return false;
}

void MarkdownPreview::loadFinished(bool) {
    if (!pendingSourceLine_) {
        pageReady();
        return;
    }
    const int line = *pendingSourceLine_;
    pendingSourceLine_.reset();
    QString script = withPieces("");
    if (!pieces_.empty()) {
        // The first piece sizes the others; the pieces of the line are shown at once.
        script += fillScript({0});
        script += QStringLiteral("pieces.size();\n");
        script += QStringLiteral("pieces.listen();\n");
    }
    const uint64_t generation = pageGeneration_;
    page_->runScript(script + placeScript(line), [this, generation](const QVariant&) {
        if (closing_ || generation != pageGeneration_) return;
        pageReady();
        fillAroundView();
    });
}

void MarkdownPreview::setPieces(std::vector<Piece> pieces) {
    ++pageGeneration_;
    const bool released = !pieces_.empty();
    pieces_ = std::move(pieces);
    sent_.assign(pieces_.size(), false);
    filling_ = fillAgain_ = keeping_ = false;
    nextToKeep_ = 0;
    // The pieces of a large page take many megabytes of the thread that rendered them; once they
    // are gone, that memory goes back to the system (off the main thread).
    if (released) Dispatch::asyncGlobal([] { LargeBuffers::releaseFreedMemory(); });
}

size_t MarkdownPreview::piecesToSend() const { return size_t(std::count(sent_.begin(), sent_.end(), false)); }

void MarkdownPreview::appendMarkups(QString& script, const std::vector<size_t>& indices) {
    script += u'{';
    for (const size_t i : indices) {
        sent_[i] = true;
        if (script.back() != u'{') script += u',';
        script += u'"' + QString::number(i) + QStringLiteral("\":");
        appendLiteral(script, *pieces_[i].html);
    }
    script += u'}';
}

QString MarkdownPreview::fillScript(const std::vector<size_t>& indices, bool sentOrNot) {
    std::vector<size_t> sending, kept;
    for (const size_t i : indices)
        if (i < pieces_.size()) (sent_[i] && !sentOrNot ? kept : sending).push_back(i);
    QString script;
    if (!sending.empty()) {
        script += QStringLiteral("pieces.fill(");
        appendMarkups(script, sending);
        script += QStringLiteral(");\n");
    }
    if (!kept.empty()) {
        QJsonArray numbers;
        for (const size_t i : kept) numbers.append(qint64(i));
        script += QStringLiteral("pieces.fillKept(") + QString::fromUtf8(QJsonDocument(numbers).toJson(QJsonDocument::Compact)) +
                  QStringLiteral(");\n");
    }
    return script;
}

void MarkdownPreview::fillAroundView() {
    if (pieces_.empty() || pendingSourceLine_) return;
    if (filling_) {
        fillAgain_ = true;
        return;
    }
    filling_ = true;
    fillRound(QString());
}

void MarkdownPreview::settle() {
    if (closing_ || pieces_.empty() || pendingSourceLine_) return;
    const uint64_t generation = pageGeneration_;
    page_->runScript(withPieces("pieces.moving() || (pieces.size(), false)"), [this, generation](const QVariant& moving) {
        if (closing_ || generation != pageGeneration_) return;
        if (moving.toBool()) settling_.start();
        else fillAroundView();
    });
}

void MarkdownPreview::fillRound(const QString& fills) {
    const uint64_t generation = pageGeneration_;
    // Each piece laid out tells the others better what they will take.
    const QString sizing = fills.isEmpty() ? QString() : QStringLiteral("pieces.size();\n");
    page_->runScript(withPieces("") + fills + sizing + QStringLiteral("pieces.release();\npieces.wanted()"),
                     [this, generation](const QVariant& wanted) {
                         if (closing_ || generation != pageGeneration_) return;
                         // The page wants these and keeps no markup for them: sent again if it was
                         // on its way to be kept meanwhile. About a piece's worth a round: the page
                         // lays out what a round brings before it draws its next frame.
                         std::vector<size_t> indices;
                         qsizetype bytes = 0;
                         for (const QVariant& index : wanted.toList()) {
                             const int i = index.toInt();
                             if (i < 0 || size_t(i) >= pieces_.size()) continue;
                             bytes += qsizetype(pieces_[size_t(i)].html->size());
                             if (!indices.empty() && bytes > qsizetype(pieceBytes)) break;
                             indices.push_back(size_t(i));
                         }
                         if (!indices.empty()) {
                             fillRound(fillScript(indices, true));
                             return;
                         }
                         filling_ = false;
                         if (std::exchange(fillAgain_, false)) fillAroundView();
                         else keepAhead();
                     });
}

void MarkdownPreview::keepAhead() {
    if (keeping_ || filling_ || pendingSourceLine_) return;
    std::vector<size_t> batch;
    qsizetype bytes = 0;
    for (; nextToKeep_ < pieces_.size() && bytes < keptBatchBytes; ++nextToKeep_)
        if (!sent_[nextToKeep_]) {
            batch.push_back(nextToKeep_);
            bytes += qsizetype(pieces_[nextToKeep_].html->size());
        }
    if (batch.empty()) return;
    keeping_ = true;
    const uint64_t generation = pageGeneration_;
    QString script = withPieces("pieces.keep(");
    appendMarkups(script, batch);
    script += QStringLiteral(");");
    page_->runScript(script,
                     [this, generation](const QVariant&) {
                         if (closing_ || generation != pageGeneration_) return;
                         keeping_ = false;
                         keepAhead();
                     });
}

void MarkdownPreview::urlChanged(const QUrl& url) {
    if (pieces_.empty() || !url.hasFragment()) return;
    QJsonArray names{url.fragment(QUrl::FullyEncoded)};
    if (url.fragment(QUrl::FullyDecoded) != names[0].toString()) names.append(url.fragment(QUrl::FullyDecoded));
    // The page follows an anchor that is in it by itself; one still waiting in a piece, sent or
    // kept, is put in first.
    std::vector<size_t> indices;
    for (const QJsonValue& name : names)
        for (size_t i = 0; i < pieces_.size() && indices.empty(); ++i)
            if (std::find(pieces_[i].names.begin(), pieces_[i].names.end(), name.toString()) != pieces_[i].names.end())
                indices.push_back(i);
    if (indices.empty()) return;
    const uint64_t generation = pageGeneration_;
    page_->runScript(withPieces("") + fillScript(indices) + QStringLiteral("pieces.size();\npieces.reveal(") +
                         QString::fromUtf8(QJsonDocument(names).toJson(QJsonDocument::Compact)) + QStringLiteral(")"),
                     [this, generation](const QVariant&) {
                         if (!closing_ && generation == pageGeneration_) fillAroundView();
                     });
}

void MarkdownPreview::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    progress_->setGeometry(rect());
    fillAroundView();
}

} // namespace quorvex
