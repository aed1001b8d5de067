#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Formatting/XMLFormatter.hpp"
#include "FormattingTestSupport.hpp"

namespace quorvex {
namespace {

using testing::FormatResult;
using testing::runFormatter;

// A node of a generated document, with the bytes it is written with and, for elements, the
// normalised tags a formatted parent writes instead.
struct Node {
    enum class Kind { text, markup, cdata, element } kind;
    std::string raw;
    std::string normalTag;
    std::string rawEnd, normalEnd;
    bool isSelfClosing = false;
    std::vector<Node> children;

    bool isBlank() const { return raw.find_first_not_of(" \t\r\n") == std::string::npos; }
};

// Small random documents: nested elements with and without attributes, short texts (some only
// whitespace), comments, processing instructions, CDATA, untidy tags.
class DocumentGenerator {
public:
    explicit DocumentGenerator(uint32_t seed) : random_(seed) {}

    struct Document {
        std::vector<Node> topLevel;
        std::string text;
        bool endsWithNewline = false;
    };

    Document document() {
        Document document;
        if (chance(3)) document.topLevel.push_back(markup("<?xml version=\"1.0\"?>"));
        if (chance(3)) document.topLevel.push_back(blank());
        if (chance(4)) document.topLevel.push_back(markup("<!--" + letters(0, 6) + "-->"));
        document.topLevel.push_back(element(0, true));
        if (chance(2)) {
            document.topLevel.push_back(blank());
            document.endsWithNewline = document.topLevel.back().raw.find('\n') != std::string::npos;
        }
        for (const Node& node : document.topLevel) write(node, document.text);
        return document;
    }

    // Cut offsets for feeding a text in random slices of up to 8 bytes.
    std::vector<size_t> cuts(size_t length) {
        std::vector<size_t> result;
        for (size_t at = 0;;) {
            at += 1 + size_t(pick(8));
            if (at >= length) return result;
            result.push_back(at);
        }
    }

    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }

private:
    bool chance(int oneIn) { return pick(oneIn) == 0; }

    std::string letters(int least, int most) {
        std::string result;
        for (int n = least + pick(most - least + 1); n > 0; --n) result += char('a' + pick(3));
        return result;
    }

    static Node markup(std::string raw) { return Node{Node::Kind::markup, std::move(raw)}; }

    Node blank() {
        static const char* const pieces[] = {" ", "\n", "  ", "\t", "\n  ", "\r\n"};
        std::string raw;
        for (int n = 1 + pick(8); n > 0; --n) raw += pieces[pick(6)];
        return Node{Node::Kind::text, raw};
    }

    Node text() {
        if (chance(2)) return blank();
        std::string raw;
        if (chance(2)) raw = blank().raw;
        for (int n = 1 + pick(12); n > 0; --n) raw += " \nxy&>"[pick(6)];
        if (Node{Node::Kind::text, raw}.isBlank()) raw += 'z';
        return Node{Node::Kind::text, raw};
    }

    Node element(int depth, bool isRoot = false) {
        Node node{Node::Kind::element};
        std::string name = std::string(1, char('a' + pick(3)));
        std::string attribute = chance(3) ? " k=\"" + letters(0, 3) + "\"" : "";
        node.isSelfClosing = !isRoot && chance(5);
        std::string close = node.isSelfClosing ? "/>" : ">";
        node.normalTag = "<" + name + attribute + close;
        node.raw = chance(4) ? "<" + name + "  " + (attribute.empty() ? "" : attribute.substr(1) + " ") + close
                             : node.normalTag;
        if (node.isSelfClosing) return node;
        node.normalEnd = "</" + name + ">";
        node.rawEnd = chance(5) ? "</" + name + " \n>" : node.normalEnd;
        int count = pick(depth < 5 ? 5 : 2);
        for (int i = 0; i < count; ++i) {
            bool afterText = !node.children.empty() && node.children.back().kind == Node::Kind::text;
            int kind = pick(10);
            if (kind < 4 && !afterText) node.children.push_back(text());
            else if (kind < 8 && depth < 5) node.children.push_back(element(depth + 1));
            else if (kind == 8) node.children.push_back(markup(chance(2) ? "<!--" + letters(0, 8) + "-->" : "<?p " + letters(0, 4) + "?>"));
            else node.children.push_back(Node{Node::Kind::cdata, "<![CDATA[" + letters(0, 5) + "]]>"});
        }
        return node;
    }

    static void write(const Node& node, std::string& out) {
        out += node.raw;
        if (node.kind != Node::Kind::element || node.isSelfClosing) return;
        for (const Node& child : node.children) write(child, out);
        out += node.rawEnd;
    }

    std::mt19937 random_;
};

// A compact model of the layout: each element's content kind is decided from its own content
// alone, by the first of these to happen: character data or CDATA directly inside (verbatim), its
// end tag (formatted with a child node, else verbatim), or more than the limit of bytes held
// (formatted once a child has ended, else undecided); then the document is written from the tree.
class LayoutModel {
public:
    enum class Mode { formatted, verbatim, undecided };

    LayoutModel(FormattingStyle style, int64_t limit) : pretty_(style == FormattingStyle::pretty), limit_(limit) {}

    static Mode decide(const Node& element, int64_t limit) {
        struct Event {
            enum { whitespace, characters, startTag, childEnd, markupBegin, cdataBegin, markupBytes, markupEnd, ownEnd } kind;
            int64_t size;
            bool isDirect;
            bool isSelfClosing = false;
        };
        std::vector<Event> events;
        auto flatten = [&](auto& self, const Node& parent, bool isDirect) -> void {
            for (const Node& node : parent.children) {
                switch (node.kind) {
                case Node::Kind::text:
                    events.push_back({node.isBlank() ? Event::whitespace : Event::characters, int64_t(node.raw.size()), isDirect});
                    break;
                case Node::Kind::markup:
                case Node::Kind::cdata:
                    events.push_back({node.kind == Node::Kind::cdata ? Event::cdataBegin : Event::markupBegin, 0, isDirect});
                    events.push_back({Event::markupBytes, int64_t(node.raw.size()), isDirect});
                    events.push_back({Event::markupEnd, 0, isDirect});
                    break;
                case Node::Kind::element:
                    events.push_back({Event::startTag, int64_t(node.raw.size()), isDirect, node.isSelfClosing});
                    if (node.isSelfClosing) break;
                    self(self, node, false);
                    events.push_back({Event::childEnd, int64_t(node.rawEnd.size()), isDirect});
                    break;
                }
            }
        };
        flatten(flatten, element, true);
        events.push_back({Event::ownEnd, int64_t(element.rawEnd.size()), true});

        bool hasChild = false, hasCompletedChild = false;
        int64_t held = 0;
        for (const Event& event : events) {
            held += event.size;
            if (event.isDirect) {
                switch (event.kind) {
                case Event::whitespace:
                case Event::markupBytes: break;
                case Event::characters:
                case Event::cdataBegin: return Mode::verbatim;
                case Event::ownEnd: return hasChild ? Mode::formatted : Mode::verbatim;
                case Event::startTag:
                    hasChild = true;
                    hasCompletedChild = hasCompletedChild || event.isSelfClosing;
                    break;
                case Event::markupBegin: hasChild = true; break;
                case Event::childEnd:
                case Event::markupEnd: hasCompletedChild = true; break;
                }
            }
            if (held > limit) return hasCompletedChild ? Mode::formatted : Mode::undecided;
        }
        return Mode::verbatim;
    }

    std::string write(const DocumentGenerator::Document& document) {
        for (const Node& node : document.topLevel) write(node);
        if (document.endsWithNewline) out_ += "\n";
        return out_;
    }

private:
    struct Frame {
        Mode mode;
        bool keepsDescendantsVerbatim;
        bool hasWrittenChild = false;
    };

    bool isFormatted() const { return frames_.empty() || frames_.back().mode == Mode::formatted; }

    void lineBreak(size_t level) {
        if (pretty_) out_ += "\n" + std::string(2 * level, ' ');
    }

    void nodePrefix() {
        held_.clear();
        if (frames_.empty()) {
            if (wroteTopLevel_) lineBreak(0);
            wroteTopLevel_ = true;
            return;
        }
        lineBreak(frames_.size());
        frames_.back().hasWrittenChild = true;
    }

    void characters(const std::string& bytes) {
        if (!frames_.empty() && frames_.back().mode != Mode::verbatim) {
            if (frames_.back().mode == Mode::formatted) out_ += held_;
            frames_.back() = {Mode::verbatim, true, frames_.back().hasWrittenChild};
        }
        held_.clear();
        out_ += bytes;
    }

    void write(const Node& node) {
        switch (node.kind) {
        case Node::Kind::text:
            if (!node.isBlank()) characters(node.raw);
            else if (!isFormatted()) out_ += node.raw;
            else if (int64_t(held_.size()) < limit_) held_ += node.raw;
            return;
        case Node::Kind::cdata:
            characters(node.raw);
            return;
        case Node::Kind::markup:
            if (isFormatted()) nodePrefix();
            out_ += node.raw;
            return;
        case Node::Kind::element:
            break;
        }
        if (isFormatted()) {
            nodePrefix();
            out_ += node.normalTag;
        } else {
            out_ += node.raw;
        }
        if (node.isSelfClosing) return;
        if (!frames_.empty() && frames_.back().keepsDescendantsVerbatim) {
            frames_.push_back({Mode::verbatim, true});
        } else {
            Mode mode = decide(node, limit_);
            frames_.push_back({mode, mode == Mode::verbatim});
        }
        for (const Node& child : node.children) write(child);
        if (isFormatted()) {
            held_.clear();
            if (frames_.back().hasWrittenChild) lineBreak(frames_.size() - 1);
            out_ += node.normalEnd;
        } else {
            out_ += node.rawEnd;
        }
        frames_.pop_back();
    }

    bool pretty_;
    int64_t limit_;
    std::string out_, held_;
    std::vector<Frame> frames_;
    bool wroteTopLevel_ = false;
};

testing::FormatterFactory xml(FormattingStyle style, int64_t limit) {
    return [=] { return std::make_unique<XMLFormatter>(style, FormattingOptions(), limit); };
}

TEST(XMLLookaheadTest, OutputDependsOnlyOnTheInputNotOnItsSlices) {
    DocumentGenerator generator(1801);
    for (int i = 0; i < 3000; ++i) {
        std::string input = generator.document().text;
        int64_t limit = 1 + generator.pick(64);
        std::vector<size_t> cuts = generator.cuts(input.size());
        for (FormattingStyle style : {FormattingStyle::pretty, FormattingStyle::compact}) {
            FormatResult whole = runFormatter(xml(style, limit), input);
            ASSERT_TRUE(whole.output) << input << "\n" << whole.describe();
            FormatResult sliced = runFormatter(xml(style, limit), input, cuts);
            ASSERT_EQ(sliced, whole) << "limit " << limit << ", document " << i << ":\n" << input;
        }
    }
}

TEST(XMLLookaheadTest, LayoutAgreesWithTheModel) {
    DocumentGenerator generator(2024);
    for (int i = 0; i < 3000; ++i) {
        DocumentGenerator::Document document = generator.document();
        int64_t limit = 1 + generator.pick(64);
        for (FormattingStyle style : {FormattingStyle::pretty, FormattingStyle::compact}) {
            FormatResult result = runFormatter(xml(style, limit), document.text);
            ASSERT_TRUE(result.output) << document.text << "\n" << result.describe();
            ASSERT_EQ(*result.output, LayoutModel(style, limit).write(document))
                << (style == FormattingStyle::pretty ? "pretty" : "compact") << ", limit " << limit << ", document "
                << i << ":\n" << document.text;
        }
    }
}

TEST(XMLLookaheadTest, WindowEdgesKeepEveryByteOfText) {
    // A text run cut by a 1 MiB window edge used to end there, so the lookahead of <a> passed its
    // limit on whitespace alone and dropped some of it.
    std::string input = "<r><x>" + std::string(982977, 'y') + "</x><a>" + std::string(65636, ' ') + "t</a></r>";
    constexpr size_t window = 1 << 20;
    XMLFormatter formatter(FormattingStyle::pretty, FormattingOptions());
    Bytes formatted = XMLFormatter(formatter).format(byteView(input));
    std::string whole(formatted.begin(), formatted.end());
    std::string streamed;
    for (size_t at = 0; at < input.size(); at += window) {
        formatter.feed(byteView(std::string_view(input).substr(at, window)));
        Bytes piece = formatter.takeOutput();
        streamed.append(piece.begin(), piece.end());
    }
    formatter.finish();
    Bytes rest = formatter.takeOutput();
    streamed.append(rest.begin(), rest.end());
    EXPECT_EQ(streamed, whole);
    EXPECT_NE(streamed.find(std::string(65636, ' ') + "t</a>"), std::string::npos);
}

} // namespace
} // namespace quorvex
