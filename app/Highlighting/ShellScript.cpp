/*
 * Recognises shell scripts by extension, by file name or by the interpreter named on the first
 * line. The byte entry point cuts out and decodes that line, then hands it to the text entry
 * point, which splits it into words and looks one name up in a fixed set. The sets are built on
 * first use and live until the program ends, so callers may keep the references.
 */
#include "Highlighting/ShellScript.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <vector>

namespace quorvex {

namespace {

// The views point at string literals, which outlive the set.
const std::set<std::u16string_view>& interpreters() {
    static const std::set<std::u16string_view> names{u"sh", u"bash", u"zsh", u"ksh", u"dash", u"ash", u"mksh"};
    return names;
}

// The last component of a slash-separated path ("/bin/sh" → "sh"); trailing slashes do not
// make an empty component.
std::u16string_view lastPathComponent(std::u16string_view path) {
    while (path.size() > 1 && path.back() == u'/') path.remove_suffix(1);
    std::size_t slash = path.rfind(u'/');
    // A bare name such as "bash" and a lone "/" come back whole.
    if (slash == std::u16string_view::npos || path.size() == 1) return path;
    return path.substr(slash + 1);
}

// Splits at Unicode white space (a surrogate pair is never white space), dropping empty words.
std::vector<std::u16string_view> words(std::u16string_view text) {
    std::vector<std::u16string_view> result;
    std::size_t start = 0;
    // Runs one step past the last character so that a word reaching the end of the text is stored
    // too.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || u_isUWhiteSpace(text[i])) {
            if (i > start) result.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return result;
}

} // namespace

// Entries have no leading dot, unlike those of fileNames(), and are all lower case.
const std::set<std::string>& ShellScript::extensions() {
    static const std::set<std::string> values{"sh", "bash", "zsh", "ksh", "command", "bats"};
    return values;
}

const std::set<std::string>& ShellScript::fileNames() {
    static const std::set<std::string> values{".profile", ".bashrc", ".bash_profile", ".bash_login",
                                              ".bash_logout", ".zshrc", ".zshenv", ".zprofile",
                                              ".zlogin", ".zlogout", ".kshrc"};
    return values;
}

bool ShellScript::startsWithShellInterpreter(ByteView head) {
    ByteView firstBytes = head.first(std::min<std::size_t>(head.size(), 128));
    // With no newline in the prefix, the whole prefix counts as the line.
    auto newline = std::find(firstBytes.begin(), firstBytes.end(), uint8_t{'\n'});
    ByteView line = firstBytes.first(static_cast<std::size_t>(newline - firstBytes.begin()));
    if (line.empty()) return false;
    // At most one UTF-16 unit per byte.
    std::u16string decoded(line.size(), u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(decoded.data(), static_cast<int32_t>(decoded.size()), &length,
                         reinterpret_cast<const char*>(line.data()), static_cast<int32_t>(line.size()), 0xFFFD,
                         nullptr, &status);
    // Plain ASCII fills the buffer exactly and leaves no room for a terminator; ICU reports that
    // as a warning, which U_FAILURE does not count.
    if (U_FAILURE(status)) return false;
    decoded.resize(static_cast<std::size_t>(length));
    return isShellInterpreterLine(decoded);
}

bool ShellScript::isShellInterpreterLine(std::u16string_view line) {
    if (!line.starts_with(u"#!")) return false;
    auto parts = words(line.substr(2));
    if (parts.empty()) return false;
    std::u16string_view name;
    if (lastPathComponent(parts[0]) == u"env") {
        // For "#!/usr/bin/env -S bash" the option is skipped and "bash" is compared.
        auto found = std::find_if(parts.begin() + 1, parts.end(),
                                  [](std::u16string_view word) { return !word.starts_with(u"-"); });
        if (found == parts.end()) return false;
        name = *found; // taken unchanged: "env /bin/bash" is not recognised
    } else {
        name = lastPathComponent(parts[0]);
    }
    return interpreters().contains(name);
}

} // namespace quorvex
