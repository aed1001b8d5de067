/*
 * Checks the formatter's XML layout against an independent model that sees the finished document
 * tree instead of a stream. Trees come from a seeded random generator or from hand-written
 * builders, and a node keeps both the bytes it is written with and its normalised tags, so one
 * tree yields the input and the expected output. The model decides how an element is laid out by
 * replaying its content as sized events, then walks the tree with a stack of frames to write the
 * result. Around this, the tests vary lookahead limits, styles and the places where input is cut,
 * and compare sliced runs with whole ones. Some fixed inputs with literal expectations stand
 * beside the model.
 */
#include <gtest/gtest.h>

#include <algorithm>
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
    // For an element this is only its start tag, or the whole tag when self-closing; the end tag
    // is in rawEnd and the content in children. For other kinds it is the complete node.
    std::string raw;
    std::string normalTag;
    std::string rawEnd, normalEnd;
    bool isSelfClosing = false;
    std::vector<Node> children;

    // An empty string counts as blank too, since no other character is found in it.
    bool isBlank() const { return raw.find_first_not_of(" \t\r\n") == std::string::npos; }
};

// Small random documents: nested elements with and without attributes, short texts (some only
// whitespace), comments, processing instructions, CDATA, untidy tags.
class DocumentGenerator {
public:
    // A fixed seed repeats the same documents from run to run with one standard library.
    // Everything draws from this one engine, so adding, removing or reordering a draw changes all
    // documents after it.
    explicit DocumentGenerator(uint32_t seed) : random_(seed) {}

    struct Document {
        std::vector<Node> topLevel;
        std::string text;
        // Set when the whitespace after the root holds a '\n', as "\r\n" does and " \t" does not.
        // The model then ends its output with exactly one line feed, however many were read.
        bool endsWithNewline = false;
    };

    // The XML declaration is drawn first because it may stand only at the very start of a
    // document. The text is written from the finished tree, so tree and text cannot disagree.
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

    // Uniform in 0 to count - 1, so count must be at least 1. Public because the tests draw their
    // limits from the same sequence.
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }

private:
    bool chance(int oneIn) { return pick(oneIn) == 0; }

    // Both bounds are included, so letters(0, 3) may be empty. Only a, b and c occur, which keeps
    // the "-->", "?>" and "]]>" endings out of the generated content.
    std::string letters(int least, int most) {
        std::string result;
        for (int n = least + pick(most - least + 1); n > 0; --n) result += char('a' + pick(3));
        return result;
    }

    static Node markup(std::string raw) { return Node{Node::Kind::markup, std::move(raw)}; }

    // Joins one to eight pieces and so is never empty, which matters because an empty text node
    // would leave no trace in the written document.
    Node blank() {
        static const char* const pieces[] = {" ", "\n", "  ", "\t", "\n  ", "\r\n"};
        std::string raw;
        for (int n = 1 + pick(8); n > 0; --n) raw += pieces[pick(6)];
        return Node{Node::Kind::text, raw};
    }

    // Half of the results are only whitespace; the other half must hold character data, as the two
    // lead to opposite layouts. A bare '&' or '>' may occur, but never '<', which would begin a
    // tag.
    Node text() {
        if (chance(2)) return blank();
        std::string raw;
        if (chance(2)) raw = blank().raw;
        for (int n = 1 + pick(12); n > 0; --n) raw += " \nxy&>"[pick(6)];
        // The characters drawn may all be spaces and line feeds, so a letter is added to keep this
        // branch from returning a blank.
        if (Node{Node::Kind::text, raw}.isBlank()) raw += 'z';
        return Node{Node::Kind::text, raw};
    }

    // The tree has at most six levels: elements are added only below depths 0 to 4, and at depth 5
    // an element has at most one child, which is not an element.
    Node element(int depth, bool isRoot = false) {
        Node node{Node::Kind::element};
        std::string name = std::string(1, char('a' + pick(3)));
        std::string attribute = chance(3) ? " k=\"" + letters(0, 3) + "\"" : "";
        // The root keeps its end tag so that it can have content. For the root the left operand
        // already decides, so no random number is drawn.
        node.isSelfClosing = !isRoot && chance(5);
        std::string close = node.isSelfClosing ? "/>" : ">";
        node.normalTag = "<" + name + attribute + close;
        // The untidy form has two spaces after the name and one before the close: with k="ab", <a
        // k="ab"> becomes <a  k="ab" >, and <a> becomes <a  >. substr(1) drops the space that
        // attribute begins with, since two were just written.
        node.raw = chance(4) ? "<" + name + "  " + (attribute.empty() ? "" : attribute.substr(1) + " ") + close
                             : node.normalTag;
        if (node.isSelfClosing) return node;
        node.normalEnd = "</" + name + ">";
        node.rawEnd = chance(5) ? "</" + name + " \n>" : node.normalEnd;
        int count = pick(depth < 5 ? 5 : 2);
        for (int i = 0; i < count; ++i) {
            // Two text nodes in a row would be a single run once written, while the model would
            // judge them as two, so a text is never put after a text. The draw then falls through
            // to an element, or to CDATA at the deepest level.
            bool afterText = !node.children.empty() && node.children.back().kind == Node::Kind::text;
            int kind = pick(10);
            if (kind < 4 && !afterText) node.children.push_back(text());
            else if (kind < 8 && depth < 5) node.children.push_back(element(depth + 1));
            else if (kind == 8) node.children.push_back(markup(chance(2) ? "<!--" + letters(0, 8) + "-->" : "<?p " + letters(0, 4) + "?>"));
            else node.children.push_back(Node{Node::Kind::cdata, "<![CDATA[" + letters(0, 5) + "]]>"});
        }
        return node;
    }

public:
    // Appends the bytes as read, never the normalised tags, and so produces the formatter's input.
    // A self-closing element ends with its start tag.
    static void write(const Node& node, std::string& out) {
        out += node.raw;
        if (node.kind != Node::Kind::element || node.isSelfClosing) return;
        for (const Node& child : node.children) write(child, out);
        out += node.rawEnd;
    }

private:
    std::mt19937 random_;
};

// A compact model of the layout: each element's content kind is decided from its own content
// alone, by the first of these to happen: character data or CDATA directly inside (verbatim), its
// end tag (formatted with a child node, else verbatim), or more than the limit of bytes held
// (formatted once a child has ended, else undecided); then the document is written from the tree.
class LayoutModel {
public:
    // Content of an undecided element is written as read, like verbatim content, but elements
    // inside it still decide for themselves. Character data directly inside turns it verbatim
    // later.
    enum class Mode { formatted, verbatim, undecided };

    LayoutModel(FormattingStyle style, int64_t limit) : pretty_(style == FormattingStyle::pretty), limit_(limit) {}

    // Flattens the content into events in reading order, then replays them until one settles the
    // mode. Bytes at any depth count towards the limit, but only direct events can decide. With
    // limit 10, <b/><c>123456789</c>x is formatted: b has ended when the digits bring the count to
    // 16, before x is met. Without <b/> the count reaches 12 with c still open, which is
    // undecided.
    static Mode decide(const Node& element, int64_t limit) {
        struct Event {
            // Markup is split into three events because its parts act at different moments: CDATA
            // decides at its beginning, before its bytes count, and a comment is a completed child
            // only after its bytes. A first child <!--abcdefgh--> of 15 bytes with limit 10
            // therefore leaves the element undecided.
            enum { whitespace, characters, startTag, childEnd, markupBegin, cdataBegin, markupBytes, markupEnd, ownEnd } kind;
            int64_t size;
            bool isDirect;
            bool isSelfClosing = false;
        };
        std::vector<Event> events;
        // A lambda cannot name itself, so it is handed itself as the first argument to recurse.
        // Everything below a child element is passed as not direct.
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
                    // A self-closing tag has no end event; its start event carries the flag that
                    // marks it as completed.
                    if (node.isSelfClosing) break;
                    self(self, node, false);
                    events.push_back({Event::childEnd, int64_t(node.rawEnd.size()), isDirect});
                    break;
                }
            }
        };
        flatten(flatten, element, true);
        // Always the last event, and as a direct one it always returns a mode. The element's own
        // end tag can therefore never push the content over the limit.
        events.push_back({Event::ownEnd, int64_t(element.rawEnd.size()), true});

        bool hasChild = false, hasCompletedChild = false;
        int64_t held = 0;
        for (const Event& event : events) {
            // The size is added before the event is judged, but the limit is checked after it.
            // Direct character data thus gives verbatim even when its own bytes pass the limit.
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

    // Meant for one call on a new model, because out_ and wroteTopLevel_ are not reset. Whitespace
    // at the top level is only held and then dropped, so the final line feed is added here, in the
    // compact style too.
    std::string write(const DocumentGenerator::Document& document) {
        for (const Node& node : document.topLevel) write(node);
        if (document.endsWithNewline) out_ += "\n";
        return out_;
    }

private:
    struct Frame {
        Mode mode;
        // Handed down to the frames of child elements, which then skip decide. Without it, an
        // element inside mixed content could be formatted on its own.
        bool keepsDescendantsVerbatim;
        bool hasWrittenChild = false;
    };

    // Asks about the innermost open element. The top level has no frame and counts as formatted.
    bool isFormatted() const { return frames_.empty() || frames_.back().mode == Mode::formatted; }

    void lineBreak(size_t level) {
        if (pretty_) out_ += "\n" + std::string(2 * level, ' ');
    }

    // Starts a node in formatted content: the whitespace held before it gives way to the layout's
    // own line break. The first top-level node gets no break, so the output does not begin with an
    // empty line. The node's own frame is not pushed yet, so a child of the root is at level 1,
    // indented by two spaces.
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
        // Handles character data that comes after the limit has settled the mode. What was already
        // written stays, and the rest of the element is verbatim. In a formatted frame the
        // whitespace just before the data, such as a blank before CDATA, is still held and must be
        // written first; an undecided frame has written it already.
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
        // The start tag follows the parent's mode, as the element's own frame is not pushed yet;
        // the end tag below follows the element's own. In a formatted parent, <a  >x</a \n> is
        // therefore written as <a>x</a \n>.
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
            // Decided from the tree before any child is written. Only a verbatim result binds the
            // descendants; under formatted and undecided elements they decide anew.
            Mode mode = decide(node, limit_);
            frames_.push_back({mode, mode == Mode::verbatim});
        }
        for (const Node& child : node.children) write(child);
        // Asked again after the children, because character data among them may have turned the
        // frame verbatim.
        if (isFormatted()) {
            held_.clear();
            // The frame is still on the stack, so one less than its size is the level of the start
            // tag. An element that had no child put on a line of its own gets no break before its
            // end tag.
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

// Each call of the factory builds a new formatter, so runs share no state. The arguments are
// captured by value and so outlive this function.
testing::FormatterFactory xml(FormattingStyle style, int64_t limit) {
    return [=] { return std::make_unique<XMLFormatter>(style, FormattingOptions(), limit); };
}

// The whole result is compared, not just the output. Limits of 1 to 64 bytes are small beside many
// of the documents, so the decision is often forced before an element has ended.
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

// Each comparison needs its own model, since a model collects its output across calls.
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

// Building blocks of larger documents.
Node textNode(std::string raw) { return Node{Node::Kind::text, std::move(raw)}; }
// CDATA is told apart by its opening because the model treats it as character data, not as a
// child. Braces evaluate from left to right, so raw is inspected before it is moved from.
Node markupNode(std::string raw) {
    return Node{raw.starts_with("<![CDATA[") ? Node::Kind::cdata : Node::Kind::markup, std::move(raw)};
}
// An untidy start tag has one more space before the name of each attribute and one before ">".
Node elementNode(const std::string& name, std::vector<Node> children, const std::string& attributes = "",
                 bool untidy = false) {
    // Attributes must begin with a space and have none inside their values, because each space is
    // doubled in the untidy form. There, <record id="3" kind='k'> becomes <record  id="3"
    // kind='k' >. The replaced part is the attributes and the ">" after them.
    Node node{Node::Kind::element};
    node.normalTag = "<" + name + attributes + ">";
    std::string spaced;
    for (char byte : attributes) spaced += byte == ' ' ? std::string("  ") : std::string(1, byte);
    node.raw = node.normalTag;
    if (untidy) node.raw.replace(1 + name.size(), attributes.size() + 1, spaced + " >");
    // The end tag is tidy even when the start tag is not; a test that needs an untidy one sets
    // rawEnd itself.
    node.normalEnd = node.rawEnd = "</" + name + ">";
    node.children = std::move(children);
    return node;
}
Node emptyNode(const std::string& name) {
    Node node{Node::Kind::element, "<" + name + "/>", "<" + name + "/>"};
    node.isSelfClosing = true;
    return node;
}
DocumentGenerator::Document documentOf(Node root) {
    DocumentGenerator::Document document;
    document.topLevel.push_back(std::move(root));
    document.topLevel.push_back(textNode("\n"));
    document.endsWithNewline = true;
    for (const Node& node : document.topLevel) DocumentGenerator::write(node, document.text);
    return document;
}

// Records like the benchmark's, some with mixed content that shows only after child elements,
// comments, processing instructions or CDATA, and tags written untidily.
DocumentGenerator::Document records(int count) {
    std::vector<Node> catalog;
    for (int i = 0; i < count; ++i) {
        const std::string id = std::to_string(i);
        std::vector<Node> fields = {
            textNode("\n    "), elementNode("name", {textNode("caf\u00e9 " + id)}),
            textNode("\n    "), elementNode("tags", {elementNode("tag", {textNode("a")}), elementNode("tag", {textNode("b")})}),
            textNode("\n    "), elementNode("note", {textNode("Mixed "), elementNode("b", {textNode(id)}), textNode(" text")}),
            textNode("\n    "), markupNode("<!-- " + id + " -->"), emptyNode("empty"),
            elementNode("blank", {textNode("  ")}),
        };
        if (i % 5 == 0) {
            fields.push_back(elementNode("p", {elementNode("b", {textNode("bold")}), textNode(" late")}));
        }
        if (i % 7 == 0) fields.push_back(markupNode("<?pi " + id + "?>"));
        if (i % 11 == 0) fields.push_back(markupNode("<![CDATA[" + id + "]]>"));
        if (i % 13 == 0) fields.push_back(textNode(" tail &amp; more"));
        fields.push_back(textNode("\n  "));
        catalog.push_back(textNode("\n  "));
        catalog.push_back(elementNode("record", std::move(fields), " id=\"" + id + "\" kind='k'", i % 3 == 0));
    }
    catalog.push_back(textNode("\n"));
    return documentOf(elementNode("catalog", std::move(catalog)));
}

// depth elements one inside the other, each with a child before the next; with lateText, each
// also has character data after it, so each proves mixed content only once all inside has ended.
DocumentGenerator::Document chain(int depth, bool lateText) {
    // Built from the inside out: each round wraps the chain so far and assigns the result back to
    // inner, which had just been moved from.
    Node inner = elementNode("a", {emptyNode("b")});
    for (int level = 1; level < depth; ++level) {
        std::vector<Node> children = {emptyNode("b"), textNode("\n"), std::move(inner)};
        if (lateText) children.push_back(textNode("x"));
        inner = elementNode("a", std::move(children));
    }
    // Unlike the elements in the chain, the root has no child that ends early. A level opens with
    // 8 bytes, <a><b/> and a line feed, so with limit 1000 the root is undecided after about 125
    // levels, while the outer a elements are already formatted.
    std::vector<Node> root = {std::move(inner)};
    if (lateText) root.push_back(textNode(" late"));
    return documentOf(elementNode("r", std::move(root)));
}

TEST(XMLLookaheadTest, LargeDocumentsAgreeWithTheModel) {
    const struct {
        const char* what;
        DocumentGenerator::Document document;
    } cases[] = {
        {"records", records(4000)},
        // Deep indentation makes the output written ahead many times the input.
        {"deep chain", chain(600, false)},
        {"deep chain, mixed content at the root", chain(600, true)},
        {"nested mixed content", chain(400, true)},
    };
    for (const auto& c : cases) {
        const std::string& input = c.document.text;
        std::vector<size_t> windows, oddSlices;
        // A document of at most 1 MiB gets no cuts here and is simply run whole again.
        for (size_t at = 1 << 20; at < input.size(); at += 1 << 20) windows.push_back(at);
        // An odd step makes the cuts drift through the repeating records instead of meeting the
        // same place in each.
        for (size_t at = 4093; at < input.size(); at += 4093) oddSlices.push_back(at);
        for (int64_t limit : {XMLFormatter::defaultLookaheadLimit, int64_t(1000)}) {
            for (FormattingStyle style : {FormattingStyle::pretty, FormattingStyle::compact}) {
                SCOPED_TRACE(std::string(c.what) + (style == FormattingStyle::pretty ? ", pretty" : ", compact") +
                             ", limit " + std::to_string(limit));
                const std::string expected = LayoutModel(style, limit).write(c.document);
                for (const std::vector<size_t>& cuts : {std::vector<size_t>(), windows, oddSlices}) {
                    FormatResult result = runFormatter(xml(style, limit), input, cuts);
                    ASSERT_TRUE(result.output) << result.describe();
                    const std::string& output = *result.output;
                    // Given both ends, mismatch stops at the shorter text, so output that is
                    // merely cut short differs at its own length. The offset is then valid in both
                    // strings for the excerpts below.
                    const size_t differs = std::mismatch(output.begin(), output.end(), expected.begin(), expected.end()).first - output.begin();
                    // Compared as a plain condition so that a failure prints 400 bytes around the
                    // difference and not two whole documents.
                    ASSERT_TRUE(output == expected) << "cut in " << cuts.size() + 1 << " slices; from byte " << differs
                        << ":\n" << output.substr(differs > 200 ? differs - 200 : 0, 400) << "\nexpected:\n"
                        << expected.substr(differs > 200 ? differs - 200 : 0, 400);
                }
            }
        }
    }
}

TEST(XMLLookaheadTest, ContentHandedToTheLookaheadIsReadAgainAsItWasRead) {
    // An element whose first child is still open when the limit passes is laid out again by the
    // lookahead from its content as read. Constructs whose ends are easily mistaken, long runs of
    // text, an end tag cut short, and a slice end inside a construct must give the events they gave.
    const std::string constructs[] = {
        "<!-- a -> b > c- -->", "<!---->", "<![CDATA[ ]> ]] >]]]>", "<?p a > b ? c?" "?>", "<?x?>",
        "<!D a '>' \"]>\" [ <!-- > ] --> <?p > ?> ] >", "<!-- " + std::string(150, '-') + " > -->",
    };
    for (const std::string& construct : constructs) {
        // The construct stands directly in a at places 0 and 2, and one level deeper, in d, at
        // place 1. Place 2 also puts long whitespace first and gives the root character data after
        // a has ended.
        for (int place = 0; place < 3; ++place) {
            // The first child, a, is open while its content passes the limit.
            Node b = elementNode("b", {textNode(std::string(5000, ' ') + "x")});
            // Only the raw end tag is changed and normalEnd stays </b>, so output that normalises
            // where it should copy shows up.
            b.rawEnd = "</b" + std::string(150, ' ') + ">";
            std::vector<Node> inner = {textNode("\n  "), markupNode(construct), elementNode("c", {textNode("y")})};
            std::vector<Node> content = {textNode("\n "), place == 1 ? elementNode("d", inner) : markupNode(construct), b,
                                         elementNode("e", {})};
            // The 5000 spaces pass each of the limits before a has any child, so a is undecided
            // and its whitespace must appear as read.
            if (place == 2) content.insert(content.begin(), textNode(std::string(5000, ' ')));
            const DocumentGenerator::Document document =
                documentOf(elementNode("r", {elementNode("a", content), textNode(place == 2 ? " tail" : "\n")}));
            const std::string& input = document.text;
            std::vector<size_t> cuts;
            // Steps vary from 7 to 19 bytes with the offset, giving 7, 21, 36, 53 and so on, so
            // the cuts fall at varied places within the constructs.
            for (size_t at = 7; at < input.size(); at += 7 + at % 13) cuts.push_back(at);
            for (int64_t limit : {16, 64, 200}) {
                for (FormattingStyle style : {FormattingStyle::pretty, FormattingStyle::compact}) {
                    auto make = [=] { return std::make_unique<XMLFormatter>(style, FormattingOptions(), limit, 100); };
                    const std::string expected = LayoutModel(style, limit).write(document);
                    for (const std::vector<size_t>& slices : {std::vector<size_t>(), cuts}) {
                        FormatResult result = runFormatter(make, input, slices);
                        // The output is optional and an empty optional equals no string, so a run
                        // without output fails here too.
                        ASSERT_EQ(result.output, expected) << "limit " << limit << ", " << slices.size() + 1
                                                           << " slices, input:\n" << input;
                    }
                }
            }
        }
    }
}

TEST(XMLLookaheadTest, ContentHandedOverAtTheStartOfAConstructKeepsItsStart) {
    // Deep nesting indents every line further, so the output kept back for tentative elements
    // passes its bound at some line break: at one depth, the break written for a construct whose
    // first bytes are not read yet. The lookahead must still see the construct begin there.
    for (const std::string construct : {"<?p x?>", "<!-- c -->", "<![CDATA[d]]>", "<!D e>"}) {
        // Each extra level adds a line and indents what is inside by two more spaces. Stepping
        // through twenty neighbouring depths moves the point where the bound is passed across the
        // construct.
        for (int depth = 500; depth < 520; ++depth) {
            Node inner = elementNode("b", {markupNode(construct), emptyNode("c")});
            for (int level = 0; level < depth; ++level) inner = elementNode("a", {std::move(inner)});
            const DocumentGenerator::Document document = documentOf(std::move(inner));
            FormatResult result = runFormatter(xml(FormattingStyle::pretty, XMLFormatter::defaultLookaheadLimit), document.text);
            ASSERT_EQ(result.output, LayoutModel(FormattingStyle::pretty, XMLFormatter::defaultLookaheadLimit).write(document))
                << construct << " at depth " << depth;
        }
    }
}

TEST(XMLLookaheadTest, ContentHandedOverWithinAConstructsOpeningIsReadAgainWhole) {
    // Input cut at every byte hands a construct over a byte at a time, so the content passes the
    // lookahead limit within its opening ("<!--" with none or one byte after it) at some length.
    for (const std::string construct : {"<!--c-->", "<![CDATA[d]]>", "<?p?>"}) {
        // The content of r is the 3 bytes of <a>, then the text, then the construct. At length 61
        // the construct's first byte is the 65th, just over the limit of 64; at 58 it is the last
        // byte of "<!--", and at 57 the byte after it.
        for (size_t length = 48; length <= 72; ++length) {
            const std::string input = "<r><a>" + std::string(length, 'x') + construct + "</a></r>";
            auto make = [] { return std::make_unique<XMLFormatter>(FormattingStyle::pretty, FormattingOptions(), 64, 200); };
            std::vector<size_t> cuts;
            for (size_t cut = 1; cut < input.size(); ++cut) cuts.push_back(cut);
            EXPECT_EQ(runFormatter(make, input, cuts), runFormatter(make, input)) << input;
        }
    }
}

TEST(XMLLookaheadTest, MendsAWrongGuessWhereverItShows) {
    FormattingOptions narrow;
    // The item tag alone is 46 characters, so at this width its attributes are wrapped, lined up 8
    // columns in: 2 of indentation and 6 for "<item ".
    narrow.lineWidth = 30;
    const struct {
        std::string input, expected;
        FormattingOptions options = FormattingOptions();
    } cases[] = {
        // Character data after children, comments, processing instructions: all as read.
        {"<r>\n <a  k='1' />\n <!--c--><?p x?>\n tail</r>", "<r>\n <a  k='1' />\n <!--c--><?p x?>\n tail</r>"},
        {"<r> <a/> <![CDATA[x]]> </r>", "<r> <a/> <![CDATA[x]]> </r>"},
        // Wrapped attributes of a child are unwrapped again when the parent proves mixed.
        {"<r>\n  <item name='alpha' value='beta' kind='gamma'/>\n</r>",
         "<r>\n  <item name='alpha'\n        value='beta'\n        kind='gamma'/>\n</r>", narrow},
        {"<r>\n  <item name='alpha' value='beta' kind='gamma'/>\ntail</r>",
         "<r>\n  <item name='alpha' value='beta' kind='gamma'/>\ntail</r>", narrow},
        // Only the element with the character data is written as read.
        {"<r><p> <b>x</b> y</p><q> <c/> </q></r>", "<r>\n  <p> <b>x</b> y</p>\n  <q>\n    <c/>\n  </q>\n</r>"},
        {"<r><q><c/></q><p><q><c/></q>y</p></r>", "<r>\n  <q>\n    <c/>\n  </q>\n  <p><q><c/></q>y</p>\n</r>"},
    };
    for (const auto& c : cases) {
        auto make = [&] { return std::make_unique<XMLFormatter>(FormattingStyle::pretty, c.options); };
        FormatResult result = runFormatter(make, c.input);
        EXPECT_EQ(result.output, c.expected) << c.input;
        testing::expectSplitInvariant(make, c.input);
    }
}

TEST(XMLLookaheadTest, WindowEdgesKeepEveryByteOfText) {
    // A text run cut by a 1 MiB window edge used to end there, so the lookahead of <a> passed its
    // limit on whitespace alone and dropped some of it.
    std::string input = "<r><x>" + std::string(982977, 'y') + "</x><a>" + std::string(65636, ' ') + "t</a></r>";
    // The spaces run from offset 982990 to 1048626, so the edge at 1048576 leaves 65586 of them in
    // the first window and 50, with the t, in the second.
    constexpr size_t window = 1 << 20;
    XMLFormatter formatter(FormattingStyle::pretty, FormattingOptions());
    // Formats with a copy, so that formatter itself is still unused when the streamed run begins.
    Bytes formatted = XMLFormatter(formatter).format(byteView(input));
    std::string whole(formatted.begin(), formatted.end());
    std::string streamed;
    for (size_t at = 0; at < input.size(); at += window) {
        formatter.feed(byteView(std::string_view(input).substr(at, window)));
        Bytes piece = formatter.takeOutput();
        streamed.append(piece.begin(), piece.end());
    }
    // Output may still be held back until the input is known to be complete, so the last piece is
    // taken after this call.
    formatter.finish();
    Bytes rest = formatter.takeOutput();
    streamed.append(rest.begin(), rest.end());
    EXPECT_EQ(streamed, whole);
    // Equality alone would also hold if both runs lost the same spaces, so the full run is looked
    // for directly before the t.
    EXPECT_NE(streamed.find(std::string(65636, ' ') + "t</a>"), std::string::npos);
}

} // namespace
} // namespace quorvex
