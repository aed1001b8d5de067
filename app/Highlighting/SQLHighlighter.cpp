/*
 * Splits one row of SQL into coloured tokens and works out the state the next row starts in. A
 * comment or string carried in is finished first, from offset 0; then scanNext looks at the unit
 * at index_ and hands over to one scan method, which moves index_ past what it read, until the row
 * is used up. A block comment, string or dollar quote without its closer takes the rest of the row
 * and sets state_, so nothing follows that could change it. Collecting tokens and following only
 * the state use the same scan, so the two agree.
 */
#include "Highlighting/SQLHighlighter.hpp"


#include "Highlighting/RowScanner.hpp"
#include "Highlighting/WordSet.hpp"

namespace quorvex {

namespace {

using namespace CharacterClass;
using State = SQLHighlighter::State;

// Letters count as well, so 0xFF and 1.5e3 are each a single number.
bool isNumberCharacter(int32_t c) { return isWord(c) || c == '.'; }
bool isOperator(int32_t c) {
    static constexpr std::u16string_view operators = u"()[]{},;.=<>!+-*/%|&^~?:@$";
    // The range test comes before the cast: it turns away the negative none and units outside
    // ASCII.
    return c >= 0 && c < 0x80 && operators.find(static_cast<char16_t>(c)) != std::u16string_view::npos;
}

const WordSet& literals() {
    static const WordSet words{"NULL", "TRUE", "FALSE"};
    return words;
}

// Entries must be upper case, because scanWord upper-cases a word before looking it up, and no
// longer than its limit of 16 units, or they would never match.
const WordSet& keywords() {
    static const WordSet words{
        // Statements and clauses.
        "ADD", "ALL", "ALTER", "AND", "ANY", "AS", "ASC", "AUTO_INCREMENT", "AUTOINCREMENT", "BEGIN", "BETWEEN",
        "BY", "CASCADE", "CASE", "CHECK", "COLLATE", "COLUMN", "COMMENT", "COMMIT", "CONFLICT", "CONSTRAINT",
        "COPY", "CREATE", "CROSS", "DATABASE", "DECLARE", "DEFAULT", "DELETE", "DESC", "DISTINCT", "DO", "DROP",
        "EACH", "ELSE", "END", "ENGINE", "ESCAPE", "EXCEPT", "EXECUTE", "EXISTS", "EXPLAIN", "EXTENSION", "FETCH",
        "FOR", "FOREIGN", "FROM", "FULL", "FUNCTION", "GRANT", "GROUP", "HAVING", "IF", "IGNORE", "ILIKE", "IN",
        "INDEX", "INNER", "INSERT", "INTERSECT", "INTO", "IS", "JOIN", "KEY", "LANGUAGE", "LATERAL", "LEFT",
        "LIKE", "LIMIT", "LOCK", "NATURAL", "NOT", "NOTHING", "OFFSET", "ON", "OR", "ORDER", "OUTER", "OVER",
        "OWNER", "PARTITION", "PRIMARY", "PROCEDURE", "REFERENCES", "RENAME", "REPLACE", "RESTRICT", "RETURN",
        "RETURNING", "RETURNS", "REVOKE", "RIGHT", "ROLLBACK", "ROW", "SAVEPOINT", "SCHEMA", "SELECT", "SEQUENCE",
        "SET", "SHOW", "TABLE", "TABLES", "TEMPORARY", "THEN", "TO", "TRANSACTION", "TRIGGER", "TRUNCATE", "TYPE",
        "UNION", "UNIQUE", "UNLOCK", "UPDATE", "USE", "USING", "VALUES", "VIEW", "WHEN", "WHERE", "WINDOW", "WITH",
        // Type names.
        "BIGINT", "BIGSERIAL", "BINARY", "BIT", "BLOB", "BOOL", "BOOLEAN", "BYTEA", "CHAR", "CHARACTER", "CHARSET",
        "DATE", "DATETIME", "DECIMAL", "DOUBLE", "ENUM", "FLOAT", "INT", "INTEGER", "INTERVAL", "JSON", "JSONB",
        "LONGBLOB", "LONGTEXT", "MEDIUMINT", "MEDIUMTEXT", "NUMERIC", "PRECISION", "REAL", "SERIAL", "SMALLINT",
        "TEXT", "TIME", "TIMESTAMP", "TIMESTAMPTZ", "TINYINT", "TINYTEXT", "UNSIGNED", "UUID", "VARBINARY",
        "VARCHAR", "ZONE"};
    return words;
}

// One row's scan: each step reads at `index`, may append tokens and change `state`, and moves
// `index` forward by at least one unit.
class SQLRowScan {
public:
    // Without collecting, the scan only follows states (for rows that are passed over).
    SQLRowScan(std::u16string_view text, bool collectsTokens) : row_(text), collects_(collectsTokens) {}

    // One object serves one call, since the tokens and the state are moved out at the end. state_
    // begins as normal and changes only when something is still open at the row's end, so a
    // carried string that closes in this row needs no reset.
    TokenizedRow<State> run(const State& start) {
        if (collects_) tokens_.reserve(typicalTokensPerRow);
        // A carried construct has no opener in this row, so its token and its content both start
        // at 0.
        switch (start.kind) {
        case State::Kind::blockComment: scanBlockComment(0, 0); break;
        case State::Kind::singleQuotedString: scanString(0, 0); break;
        case State::Kind::dollarQuotedString: scanDollarQuoted(start.delimiter, 0, 0); break;
        case State::Kind::normal: break;
        }
        while (index_ < row_.length()) scanNext();
        return {std::move(tokens_), std::move(state_)};
    }

private:
    void add(TokenKind kind, int64_t lower, int64_t upper) {
        // Empty ranges are dropped: an empty row inside a block comment adds no token but still
        // hands the state on.
        if (collects_ && upper > lower) tokens_.push_back({kind, UTF16Range::between(lower, upper)});
    }

    void scanNext() {
        int64_t i = index_;
        int32_t c = row_.at(i);
        if (isSpace(c)) {
            ++index_;
        } else if (c == '-' && row_.is(i + 1, '-')) {
            add(TokenKind::comment, i, row_.length());
            index_ = row_.length();
        } else if (c == '/' && row_.is(i + 1, '*')) {
            scanBlockComment(i, i + 2);
        } else if (c == '"' || c == '`') {
            scanQuotedIdentifier(static_cast<char16_t>(c));
        } else if (c == '$') {
            scanDollar();
        } else if (c == '\'') {
            scanString(i, i + 1);
        } else if (c == ':' || c == '@') {
            scanVariable();
        } else if (isDigit(c)) {
            scanNumber();
        } else if (isAsciiLetter(c) || c == '_') {
            scanWord();
        } else {
            scanOperator();
        }
    }

    void scanBlockComment(int64_t tokenStart, int64_t contentStart) {
        auto close = row_.find(u"*/", contentStart);
        int64_t end = close ? close->upperBound.value : row_.length();
        add(TokenKind::comment, tokenStart, end);
        index_ = end;
        if (!close) state_ = State::blockComment();
    }

    void scanString(int64_t tokenStart, int64_t contentStart) {
        int64_t n = row_.length();
        int64_t q = contentStart;
        bool closed = false;
        while (q < n) {
            int32_t c = row_.at(q);
            if (c == '\\') {
                // The unit after a backslash is skipped, so \' does not close the string. A
                // backslash as the last unit takes q to n + 1, which the min below brings back to
                // n, and the string stays open.
                q += 2;
            } else if (c == '\'') {
                // A doubled quote needs no case of its own: in 'it''s' the first token is [0, 4),
                // and the quote at 4 opens a second one, [4, 7).
                ++q;
                closed = true;
                break;
            } else {
                ++q;
            }
        }
        int64_t end = std::min(q, n);
        add(TokenKind::string, tokenStart, end);
        index_ = end;
        if (!closed) state_ = State::singleQuotedString();
    }

    // Only the whole delimiter closes the quote, so $$ inside a $body$ quote is content. The
    // delimiter travels in the state because later rows must search for the same one.
    void scanDollarQuoted(const std::u16string& delimiter, int64_t tokenStart, int64_t contentStart) {
        auto close = row_.find(delimiter, contentStart);
        int64_t end = close ? close->upperBound.value : row_.length();
        add(TokenKind::string, tokenStart, end);
        index_ = end;
        if (!close) state_ = State::dollarQuotedString(delimiter);
    }

    void scanQuotedIdentifier(char16_t quote) {
        int64_t i = index_;
        auto close = row_.find(quote, i + 1);
        // Without a closing quote the identifier takes the rest of the row, but no state is set,
        // so the next row starts afresh.
        int64_t end = close ? *close + 1 : row_.length();
        add(TokenKind::variable, i, end);
        index_ = end;
    }

    int64_t wordEnd(int64_t from) const {
        int64_t end = from;
        while (isWord(row_.at(end))) ++end;
        return end;
    }

    void scanDollar() {
        int64_t i = index_;
        // A digit after the $ means a numbered parameter such as $1 and is settled before a tag is
        // looked for.
        if (isDigit(row_.at(i + 1))) {
            int64_t end = wordEnd(i + 1);
            add(TokenKind::variable, i, end);
            index_ = end;
            return;
        }
        // The tag may be empty, which makes $$ the shortest delimiter. For $fn$ at offset 0 tagEnd
        // is 3, the delimiter is $fn$ and the content starts at 4.
        int64_t tagEnd = wordEnd(i + 1);
        if (row_.is(tagEnd, '$')) {
            std::u16string delimiter(row_.text(i, tagEnd + 1));
            scanDollarQuoted(delimiter, i, tagEnd + 1);
            return;
        }
        scanOperator();
    }

    void scanVariable() {
        int64_t i = index_;
        int32_t c = row_.at(i);
        int64_t nameStart = (c == '@' && row_.is(i + 1, '@')) ? i + 2 : i + 1;
        // In x::text the colon at 1 is followed by another colon and the one at 2 is preceded by
        // one, so both become operators and text is then read as a type name, not as a parameter.
        bool isCast = c == ':' && row_.is(i - 1, ':');
        int32_t first = row_.at(nameStart);
        if (!isCast && (isAsciiLetter(first) || first == '_')) {
            int64_t end = wordEnd(nameStart);
            add(TokenKind::variable, i, end);
            index_ = end;
            return;
        }
        scanOperator();
    }

    void scanNumber() {
        int64_t end = index_ + 1;
        while (isNumberCharacter(row_.at(end))) ++end;
        add(TokenKind::number, index_, end);
        index_ = end;
    }

    void scanWord() {
        int64_t i = index_;
        int64_t end = wordEnd(i);
        // Set before the early returns below, so that each way out has moved past the word.
        index_ = end;
        if (row_.is(i - 1, '.')) return; // a qualified name's later part
        // Longer words are in neither table; the longest entry has 14 letters.
        constexpr int64_t longest = 16;
        // This test also guards the buffer below, which has room for exactly this many units.
        if (end - i > longest) return;
        // Tokens are only kept when collecting; a word changes no state.
        if (!collects_) return;
        char upper[longest];
        for (int64_t k = i; k < end; ++k) {
            // The cast loses nothing, since wordEnd admits only ASCII letters, digits and
            // underscores.
            auto c = static_cast<char>(row_.at(k));
            upper[k - i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        }
        std::string_view word(upper, static_cast<std::size_t>(end - i));
        if (literals().contains(word)) {
            add(TokenKind::literal, i, end);
        } else if (keywords().contains(word)) {
            add(TokenKind::keyword, i, end);
        }
    }

    void scanOperator() {
        if (isOperator(row_.at(index_))) add(TokenKind::punctuation, index_, index_ + 1);
        // The step is taken even when the unit is no operator, such as an accented letter; without
        // it the loop in run would not end.
        ++index_;
    }

    RowScanner row_;
    bool collects_;
    std::vector<Token> tokens_;
    State state_;
    int64_t index_ = 0;
};

} // namespace

TokenizedRow<SQLHighlighter::State> SQLHighlighter::tokens(std::u16string_view text, State startState) {
    return SQLRowScan(text, true).run(startState);
}

SQLHighlighter::State SQLHighlighter::endState(std::u16string_view text, State start) {
    return SQLRowScan(text, false).run(start).endState;
}

} // namespace quorvex
