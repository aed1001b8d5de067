/*
 * Builds the table of languages and picks one for a file. The path is reduced to a name and a
 * lower-cased extension, which are tried against every language before any sniffer looks at the
 * contents; plain text is the last resort. The table's order decides ties in both passes and also
 * fixes the positions that the named accessors use.
 */
#include "Highlighting/LanguageRegistry.hpp"

#include <algorithm>

#include "Highlighting/JSONHighlighter.hpp"
#include "Highlighting/MarkdownHighlighter.hpp"
#include "Highlighting/SQLHighlighter.hpp"
#include "Highlighting/ShellHighlighter.hpp"
#include "Highlighting/ShellScript.hpp"
#include "Highlighting/XMLHighlighter.hpp"
#include "Highlighting/YAMLHighlighter.hpp"
#include "Storage/MappedFile.hpp"

namespace quorvex {

namespace {

// The first byte among the first 256 that is not blank (space, tab, LF, CR, or a byte of the
// UTF-8 byte order mark, each skipped on its own).
std::optional<uint8_t> firstNonWhitespaceByte(ByteView bytes) {
    // The minimum keeps the view within bounds for content shorter than 256 bytes. The bytes EF BB
    // BF 20 7B give 7B, the opening brace.
    for (uint8_t byte : bytes.first(std::min<std::size_t>(bytes.size(), 256))) {
        bool blank = byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == 0xEF || byte == 0xBB ||
                     byte == 0xBF;
        if (!blank) return byte;
    }
    return std::nullopt;
}

template <class H>
Language makeLanguage(const char* identifier, const char* displayName, std::set<std::string> extensions,
                      std::set<std::string> fileNames = {}, Language::Sniffer sniff = Language::neverSniffs()) {
    return Language(std::type_identity<H>{}, identifier, displayName, std::move(extensions), std::move(fileNames),
                    std::move(sniff));
}

} // namespace

const std::vector<Language>& LanguageRegistry::all() {
    // The accessors below index into this list by position, so adding or moving an entry means
    // updating them as well.
    static const std::vector<Language> languages{
        makeLanguage<ShellHighlighter>("shell", "Shell Script", ShellScript::extensions(), ShellScript::fileNames(),
                                       ShellScript::startsWithShellInterpreter),
        makeLanguage<XMLHighlighter>("xml", "XML",
                                     {"xml", "svg", "xhtml", "html", "htm", "plist", "rss", "atom", "xsd", "xsl",
                                      "xslt", "pom"},
                                     {}, [](ByteView head) { return firstNonWhitespaceByte(head) == '<'; }),
        makeLanguage<JSONHighlighter>("json", "JSON", {"json", "jsonl", "ndjson", "geojson", "har", "jsonc"}, {},
                                      [](ByteView head) {
                                          // An empty or all-blank head gives nothing, which equals
                                          // neither bracket, so such a file is not claimed as
                                          // JSON.
                                          auto first = firstNonWhitespaceByte(head);
                                          return first == '{' || first == '[';
                                      }),
        makeLanguage<MarkdownHighlighter>("markdown", "Markdown", {"md", "markdown", "mdown", "mkd", "mdx"}),
        makeLanguage<YAMLHighlighter>("yaml", "YAML", {"yaml", "yml"}),
        makeLanguage<SQLHighlighter>("sql", "SQL", {"sql", "ddl", "pgsql", "mysql"}),
    };
    return languages;
}

const Language& LanguageRegistry::shell() { return all()[0]; }
const Language& LanguageRegistry::xml() { return all()[1]; }
const Language& LanguageRegistry::json() { return all()[2]; }
const Language& LanguageRegistry::markdown() { return all()[3]; }
const Language& LanguageRegistry::yaml() { return all()[4]; }
const Language& LanguageRegistry::sql() { return all()[5]; }

// Trailing slashes are dropped first, but never the last remaining character: "/a/b/" gives "b"
// and "/" gives "/". The result is a view into path and lives only as long as its text.
std::string_view LanguageRegistry::lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || path.size() == 1) return path;
    return path.substr(slash + 1);
}

std::string LanguageRegistry::pathExtension(std::string_view path) {
    std::string_view name = lastPathComponent(path);
    std::size_t dot = name.rfind('.');
    // Only the last dot counts, so "archive.tar.gz" gives "gz", while "notes." gives nothing.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
    std::string extension(name.substr(dot + 1));
    // Lower-cases ASCII letters only and ignores the locale; bytes of a multi-byte character pass
    // through unchanged.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return extension;
}

// Returns a copy of the record, which still compares equal to the table's entry because equality
// looks at the identifier alone.
Language LanguageRegistry::language(std::string_view path, ByteView contents) {
    std::string name(lastPathComponent(path));
    std::string extension = pathExtension(path);
    // This loop must finish before sniffing starts. A file "notes.md" whose text begins with '['
    // is settled here, so the JSON sniffer never sees it.
    for (const Language& language : all()) {
        if (language.fileExtensions.contains(extension) || language.fileNames.contains(name)) return language;
    }
    // Markdown, YAML and SQL keep the default sniffer that rejects everything, so they can be
    // chosen by name or extension only.
    for (const Language& language : all()) {
        if (language.sniffer(contents)) return language;
    }
    return Language::plain();
}

Language LanguageRegistry::language(const MappedFile& file) { return language(file.path(), file.bytes()); }

std::optional<Language> LanguageRegistry::language(std::string_view identifier) {
    for (const Language& language : all()) {
        if (language.identifier == identifier) return language;
    }
    return std::nullopt;
}

} // namespace quorvex
