/*
 * Splits one row of shell script into coloured tokens and works out the state the next row starts
 * in. A carried string or here-document row is handled first; then scanNext picks a scan method by
 * the unit at index_, and that method moves index_ on. Since a word's meaning depends on its
 * place, the methods pass expectation_ along: each leaves behind what the next word should be, and
 * classify reads it. That expectation is not part of the state, so each row begins by expecting a
 * command. Following only the state runs the same scan without storing tokens.
 */
#include "Highlighting/ShellHighlighter.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "Highlighting/RowScanner.hpp"
#include "Highlighting/WordSet.hpp"

namespace quorvex {

namespace {

using namespace CharacterClass;
using State = ShellHighlighter::State;

bool isOperator(int32_t c) {
    return c == '|' || c == '&' || c == ';' || c == '<' || c == '>' || c == '(' || c == ')';
}
// The redirections < and > are left out, because a file name follows them and not a command.
bool isCommandSeparator(int32_t c) { return c == '|' || c == '&' || c == ';' || c == '(' || c == ')'; }
bool isSpecialParameter(int32_t c) {
    return c == '@' || c == '*' || c == '#' || c == '?' || c == '$' || c == '!' || c == '-';
}
// The # is not listed, so a#b stays one word, and neither is =, so a=1 reaches classify whole.
bool endsWord(int32_t c) {
    return isSpace(c) || isOperator(c) || c == '"' || c == '\'' || c == '\\' || c == '`' || c == '$';
}

// These count as keywords only where a command is expected; in echo if the second word stays
// plain.
const WordSet& keywords() {
    static const WordSet words{
        "if",       "then",     "else",   "elif",    "fi",       "case",   "esac",     "for",     "select",
        "while",    "until",    "do",     "done",    "function", "time",   "coproc",   "local",   "export",
        "declare",  "readonly", "typeset", "unset",  "return",   "exit",   "break",    "continue"};
    return words;
}
// Matched as whole words, in whatever position they stand, so the braces of {a,b} are not
// punctuation.
const WordSet& groupingWords() {
    static const WordSet words{"{", "}", "[[", "]]", "!"};
    return words;
}

class ShellRowScan {
public:
    // What the next word is taken for. Only command lets a word be an assignment or a keyword.
    enum class Expectation { command, argument, functionName, loopVariable };

    // Without collecting, the scan only follows states (for rows that are passed over).
    ShellRowScan(std::u16string_view text, bool collectsTokens) : row_(text), collects_(collectsTokens) {}

    // One object serves one call, since the tokens and the end state are moved out. A
    // here-document row uses up the whole text, so the loop below then has nothing to do.
    TokenizedRow<State> run(const State& start) {
        if (collects_) tokens_.reserve(typicalTokensPerRow);
        switch (start.kind) {
        case State::Kind::singleQuotedString: scanSingleQuoted(0, 0); break;
        case State::Kind::doubleQuotedString: scanDoubleQuoted(0, 0); break;
        case State::Kind::hereDocument: continueHereDocument(start); break;
        case State::Kind::normal: break;
        }
        while (index_ < row_.length()) scanNext();
        // A row ending inside a string does not open the here-document it may also hold.
        State end = state_.kind != State::Kind::normal ? std::move(state_)
                    : pendingHereDocument_                ? std::move(*pendingHereDocument_)
                                                          : State::normal();
        return {std::move(tokens_), std::move(end)};
    }

private:
    void add(TokenKind kind, int64_t lower, int64_t upper) {
        // Callers rely on empty ranges being dropped, for instance for a $ that starts no
        // expansion.
        if (collects_ && upper > lower) tokens_.push_back({kind, UTF16Range::between(lower, upper)});
    }

    // Tells a comment from a # inside a word: in "a"#b the unit before it is a quote, so the #
    // goes on to scanWord.
    bool isWordStart() const { return index_ == 0 || isSpace(row_.at(index_ - 1)) || isOperator(row_.at(index_ - 1)); }

    void scanNext() {
        int64_t i = index_;
        int32_t c = row_.at(i);
        if (isSpace(c)) {
            ++index_;
        } else if (c == '"') {
            scanDoubleQuoted(i, i + 1);
        } else if (c == '#' && isWordStart()) {
            add(TokenKind::comment, i, row_.length());
            index_ = row_.length();
        } else if (c == '$') {
            scanDollar();
        } else if (c == '\'') {
            scanSingleQuoted(i, i + 1);
        } else if (c == '\\') {
            // The escaped unit is passed over, so \" opens no string. The min keeps index_ within
            // the row when the backslash is its last unit.
            index_ = std::min(i + 2, row_.length());
            expectation_ = Expectation::argument;
        } else if (c == '`') {
            add(TokenKind::punctuation, i, i + 1);
            ++index_;
            // A command substitution may begin here, so the next word is judged as a command.
            expectation_ = Expectation::command;
        } else if (isOperator(c)) {
            scanOperator();
        } else {
            scanWord();
        }
    }

    void scanSingleQuoted(int64_t tokenStart, int64_t contentStart) {
        // A backslash has no meaning between single quotes, so the first quote found is the
        // closer.
        auto close = row_.find(u'\'', contentStart);
        int64_t end = close ? *close + 1 : row_.length();
        add(TokenKind::string, tokenStart, end);
        index_ = end;
        if (!close) state_ = State::singleQuotedString();
        expectation_ = Expectation::argument;
    }

    // Finds the closing quote while stepping over escapes and whole expansions. For "a$x" the
    // expansion is [2, 4), the quote at 4 closes, and the tokens are string [0, 5) followed by
    // variable [2, 4).
    void scanDoubleQuoted(int64_t tokenStart, int64_t contentStart) {
        int64_t n = row_.length();
        int64_t p = contentStart;
        bool closed = false;
        while (p < n) {
            int32_t c = row_.at(p);
            if (c == '"') {
                closed = true;
                break;
            }
            if (c == '\\') {
                p += 2;
            } else if (c == '$') {
                // Skipping the expansion as a whole keeps a quote within braces, as in ${x:-"y"},
                // from closing the string. endOfExpansion answers p itself when there is none, so
                // p + 1 guarantees progress.
                p = std::max(endOfExpansion(p), p + 1);
            } else {
                ++p;
            }
        }
        // A backslash at the row's end puts p one past n.
        int64_t contentEnd = std::min(p, n);
        int64_t end = closed ? contentEnd + 1 : contentEnd;
        add(TokenKind::string, tokenStart, end);
        // The expansions after their string: the same walk again, now making tokens.
        addExpansions(contentStart, contentEnd);
        index_ = end;
        if (!closed) state_ = State::doubleQuotedString();
        expectation_ = Expectation::argument;
    }

    void continueHereDocument(const State& here) {
        std::u16string_view text = row_.source();
        // Only tabs are stripped, and only for the comparison with the delimiter; the token still
        // covers the full row.
        if (here.stripsTabs) {
            std::size_t tabs = text.find_first_not_of(u'\t');
            text = tabs == std::u16string_view::npos ? std::u16string_view{} : text.substr(tabs);
        }
        add(TokenKind::string, 0, row_.length());
        // The rest of the row must equal the delimiter exactly: with EOF, a row with a blank after
        // the word is still body text.
        if (text == here.delimiter) {
            state_ = State::normal();
        } else {
            state_ = here;
            if (here.expands) addExpansions(0, row_.length());
        }
        index_ = row_.length();
        expectation_ = Expectation::argument;
    }

    // End of an expansion starting with "$" at p; p when there is none.
    int64_t endOfExpansion(int64_t p) const {
        int32_t next = row_.at(p + 1);
        if (next == '{') {
            // The first closing brace ends the expansion; without one it reaches to the row's end.
            auto close = row_.find(u'}', p + 2);
            return close ? *close + 1 : row_.length();
        }
        // Just one unit belongs to the name: $10 is the expansion $1 followed by a plain 0.
        if (isDigit(next) || isSpecialParameter(next)) return p + 2;
        if (isAsciiLetter(next) || next == '_') {
            int64_t end = p + 2;
            while (isWord(row_.at(end))) ++end;
            return end;
        }
        return p;
    }

    // Variable tokens for the expansions in [from, to); a backslash skips the next unit.
    void addExpansions(int64_t from, int64_t to) {
        if (!collects_) return;
        int64_t p = from;
        while (p < to) {
            int32_t c = row_.at(p);
            if (c == '\\') {
                p += 2;
            } else if (c == '$') {
                int64_t end = endOfExpansion(p);
                add(TokenKind::variable, p, end);
                p = std::max(end, p + 1);
            } else {
                ++p;
            }
        }
    }

    void scanDollar() {
        int64_t i = index_;
        int32_t next = row_.at(i + 1);
        if (next == '"') {
            // The $ belongs to the string token, while the content starts after the quote.
            scanDoubleQuoted(i, i + 2);
        } else if (next == '(') {
            scanCommandSubstitution();
        } else if (next == '\'') {
            // Unlike in plain single quotes, a backslash escapes here, so \' does not close and
            // the simple search of scanSingleQuoted would stop too early.
            int64_t n = row_.length();
            int64_t q = i + 2;
            int64_t end = n;
            while (q < n) {
                int32_t c = row_.at(q);
                if (c == '\'') {
                    end = q + 1;
                    break;
                }
                q += (c == '\\' && q + 1 < n) ? 2 : 1;
            }
            add(TokenKind::string, i, end);
            index_ = end;
            expectation_ = Expectation::argument;
        } else {
            int64_t end = endOfExpansion(i);
            add(TokenKind::variable, i, end);
            // A lone $ gets no token, yet index_ must move past it.
            index_ = end > i ? end : i + 1;
            expectation_ = Expectation::argument;
        }
    }

    void scanCommandSubstitution() {
        int64_t i = index_;
        // An opening $(( is taken as one token of three units, $( as one of two.
        int64_t end = row_.is(i + 2, '(') ? i + 3 : i + 2;
        add(TokenKind::punctuation, i, end);
        index_ = end;
        expectation_ = Expectation::command;
    }

    void scanOperator() {
        int64_t i = index_;
        // This must be tested before <<, which also matches the start of <<< and would read a
        // here-document where there is none.
        if (row_.matches(i, u"<<<")) {
            add(TokenKind::punctuation, i, i + 3);
            index_ = i + 3;
            expectation_ = Expectation::argument;
        } else if (row_.matches(i, u"<<")) {
            scanHereDocumentOperator();
        } else {
            int64_t end = i;
            bool separates = false;
            // Adjacent operators form one token, so && and ;; are not split. One separator among
            // them is enough to expect a command next; a run of only < and > expects an argument.
            while (isOperator(row_.at(end))) {
                separates = separates || isCommandSeparator(row_.at(end));
                ++end;
            }
            add(TokenKind::punctuation, i, end);
            index_ = end;
            expectation_ = separates ? Expectation::command : Expectation::argument;
        }
    }

    struct Delimiter {
        std::u16string text;
        int64_t end;
        bool quoted;
    };

    // Unlike scanWord this does not stop at quotes, $ or a backslash; they become part of the
    // delimiter's text.
    int64_t bareWordEnd(int64_t from) const {
        int64_t end = from;
        while (end < row_.length() && !isSpace(row_.at(end)) && !isOperator(row_.at(end))) ++end;
        return end;
    }

    // Reads the word after the here-document operator at q. Quoting any way, by quotes or a
    // leading backslash, sets quoted, which later turns off expansions in the body. When the row
    // ends at q the text is empty, and the caller then opens nothing.
    Delimiter hereDocumentDelimiter(int64_t q) const {
        int32_t c = row_.at(q);
        if (c == '\'' || c == '"') {
            auto close = row_.find(static_cast<char16_t>(c), q + 1);
            int64_t textEnd = close ? *close : row_.length();
            return {std::u16string(row_.text(q + 1, textEnd)), close ? *close + 1 : row_.length(), true};
        }
        if (c == '\\') {
            int64_t end = bareWordEnd(q + 1);
            return {std::u16string(row_.text(q + 1, end)), end, true};
        }
        int64_t end = bareWordEnd(q);
        return {std::u16string(row_.text(q, end)), end, false};
    }

    // For cat <<-'END' the operator is [4, 7) and the delimiter token [7, 12); the pending state
    // holds END, strips tabs and does not expand. The body starts only on the next row, so the
    // state is kept aside while the rest of this row is scanned as usual.
    void scanHereDocumentOperator() {
        int64_t i = index_;
        bool stripsTabs = row_.is(i + 2, '-');
        int64_t operatorEnd = stripsTabs ? i + 3 : i + 2;
        add(TokenKind::punctuation, i, operatorEnd);
        int64_t q = operatorEnd;
        while (isSpace(row_.at(q))) ++q;
        Delimiter delimiter = hereDocumentDelimiter(q);
        if (!delimiter.text.empty()) {
            add(TokenKind::string, q, delimiter.end);
            // The state has room for one delimiter, so the first here-document of a row is kept.
            if (!pendingHereDocument_) {
                pendingHereDocument_ = State::hereDocument(delimiter.text, stripsTabs, !delimiter.quoted);
            }
        }
        index_ = std::max(operatorEnd, delimiter.end);
        expectation_ = Expectation::argument;
    }

    void scanWord() {
        int64_t i = index_;
        // The first unit is taken unchecked, which ensures progress and lets a word start with a #
        // that opens no comment.
        int64_t end = i + 1;
        while (end < row_.length() && !endsWord(row_.at(end))) ++end;
        index_ = end;
        classify(row_.text(i, end), i, end);
    }

    // Length of the name of an assignment word ("name=…" or "name+=…"), or nothing.
    static std::optional<int64_t> assignmentNameLength(std::u16string_view word) {
        std::size_t k = 0;
        while (k < word.size() && isWord(word[k])) ++k;
        if (k == 0 || isDigit(word[0])) return std::nullopt;
        std::u16string_view rest = word.substr(k);
        // For PATH+=x the name is 4 units long; a word without = or += right after the name is no
        // assignment.
        if (rest.starts_with(u"=") || rest.starts_with(u"+=")) return static_cast<int64_t>(k);
        return std::nullopt;
    }

    // Tries the meanings from the most specific to the plain name, and the first match wins. The
    // word is never empty, as scanWord passes at least one unit; an empty one would count as all
    // digits.
    void classify(std::u16string_view word, int64_t lower, int64_t upper) {
        bool allDigits = true;
        for (char16_t c : word) allDigits = allDigits && isDigit(c);
        if (allDigits) {
            add(TokenKind::number, lower, upper);
            expectation_ = Expectation::argument;
            return;
        }
        if (expectation_ == Expectation::command) {
            if (auto nameLength = assignmentNameLength(word)) {
                // Only the name is coloured, and the expectation stays at command, because in A=1
                // make the command is still to come.
                add(TokenKind::variable, lower, lower + *nameLength);
                return;
            }
            if (keywords().contains(word)) {
                add(TokenKind::keyword, lower, upper);
                expectWordAfter(word);
                return;
            }
        }
        // The word in is special only after for, select or case, and the flag is cleared so that a
        // later one in the list stays plain.
        if (expectsIn_ && word == u"in") {
            add(TokenKind::keyword, lower, upper);
            expectation_ = Expectation::argument;
            expectsIn_ = false;
            return;
        }
        if (groupingWords().contains(word)) {
            add(TokenKind::punctuation, lower, upper);
            expectation_ = Expectation::command;
            return;
        }
        classifyName(lower, upper);
    }

    void classifyName(int64_t lower, int64_t upper) {
        switch (expectation_) {
        case Expectation::loopVariable: add(TokenKind::variable, lower, upper); break;
        case Expectation::functionName: add(TokenKind::declaration, lower, upper); break;
        case Expectation::command: {
            // In build() { the word ends at the parenthesis, and the () found after optional
            // blanks makes it a declaration. Other command names get no token.
            int64_t q = upper;
            while (isSpace(row_.at(q))) ++q;
            if (row_.matches(q, u"()")) add(TokenKind::declaration, lower, upper);
            break;
        }
        case Expectation::argument: break;
        }
        expectation_ = Expectation::argument;
    }

    void expectWordAfter(std::u16string_view keyword) {
        if (keyword == u"for" || keyword == u"select") {
            expectation_ = Expectation::loopVariable;
            expectsIn_ = true;
        } else if (keyword == u"case") {
            expectation_ = Expectation::argument;
            // The subject comes first, as in case $x in; scanning it leaves expectsIn_ set until
            // the in is met.
            expectsIn_ = true;
        } else if (keyword == u"function") {
            expectation_ = Expectation::functionName;
        } else {
            // This also serves export and local: in export A=1 the A can be coloured as an
            // assignment only because a command is expected.
            expectation_ = Expectation::command;
        }
    }

    RowScanner row_;
    bool collects_;
    std::vector<Token> tokens_;
    // Stays normal unless a string or here-document is still open at the row's end.
    State state_;
    int64_t index_ = 0;
    Expectation expectation_ = Expectation::command;
    bool expectsIn_ = false;
    // The here-document announced in this row; run turns it into the end state if no string is
    // left open.
    std::optional<State> pendingHereDocument_;
};

} // namespace

TokenizedRow<ShellHighlighter::State> ShellHighlighter::tokens(std::u16string_view text, State startState) {
    return ShellRowScan(text, true).run(startState);
}

ShellHighlighter::State ShellHighlighter::endState(std::u16string_view text, State start) {
    return ShellRowScan(text, false).run(start).endState;
}

} // namespace quorvex
