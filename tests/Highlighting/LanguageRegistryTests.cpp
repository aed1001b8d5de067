/*
 * Checks how a document's language is chosen: the name is tried first, by extension or exact file
 * name, and the contents are looked at when the name settles nothing. The same lookup is run on
 * plain bytes and on mapped files. A last test goes straight to the parser of interpreter lines,
 * which decides whether a script's first line names a shell.
 */
#include "Storage/MappedFile.hpp"
#include "Highlighting/LanguageRegistry.hpp"
#include "Highlighting/ShellScript.hpp"
#include "HighlightingSupport.hpp"
#include "Support/TempDir.hpp"

using namespace quorvex;
using namespace quorvex::testing;

TEST(LanguageRegistry, AllLanguagesInDetectionOrder) {
    std::vector<std::string> identifiers;
    for (const Language& language : LanguageRegistry::all()) identifiers.push_back(language.identifier);
    EXPECT_EQ(identifiers, (std::vector<std::string>{"shell", "xml", "json", "markdown", "yaml", "sql"}));
    EXPECT_EQ(LanguageRegistry::shell().displayName, "Shell Script");

    // The string_view argument selects the lookup by identifier, which returns an optional. It is
    // case-sensitive, and "plain" is not found because the plain language is not among the
    // registered ones.
    EXPECT_EQ(LanguageRegistry::language(std::string_view("json"))->identifier, "json");
    EXPECT_FALSE(LanguageRegistry::language(std::string_view("JSON")));
    EXPECT_FALSE(LanguageRegistry::language(std::string_view("plain")));
}

TEST(LanguageRegistry, DetectsByExtensionFileNameThenContent) {
    struct Case {
        std::string name;
        std::string contents;
        std::string expected;
    };
    // Extensions ignore case but whole file names do not: "data.JSON" is found, ".BASHRC" is not.
    // In the contents, a byte order mark and leading white space are skipped, but only within a
    // limit: after 255 tabs a "{" is still seen, after 300 spaces a "<" is not. A python line
    // gives plain, since its first character is "#" and the "{" on the next row is not considered.
    const std::vector<Case> cases{
        {"data.JSON", "", "json"},
        {"REPORT.Yml", "", "yaml"},
        {"notes.txt", "  {\"a\": 1}", "json"},
        {"notes.txt", "\n[1]", "json"},
        {"page.html", "{ not xml }", "xml"},
        {"query.pgsql", "", "sql"},
        {"README.mdx", "", "markdown"},
        {"run.command", "", "shell"},
        {"suite.bats", "", "shell"},
        {".zshrc", "", "shell"},
        {".bashrc", "<xml/>", "shell"},
        {"zshrc", "", "plain"},
        {".BASHRC", "", "plain"},
        {".bashrc.bak", "", "plain"},
        {".bashrc.bak", "#!/bin/bash\n", "shell"},
        {".json", "", "plain"}, // a leading dot is no extension
        {"archive.", "", "plain"},
        {"empty", "", "plain"},
        {"bom", "\xEF\xBB\xBF<root/>", "xml"},
        {"spaces", std::string(300, ' ') + "<", "plain"},
        {"blank", std::string(255, '\t') + "{", "json"},
        {"script", "#!/usr/bin/env bash\necho", "shell"},
        {"script", "#!/usr/bin/env python3\n{}", "plain"},
        {"mixed", "#!/bin/sh\n<xml/>", "shell"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " / " + c.contents.substr(0, 20));
        EXPECT_EQ(LanguageRegistry::language(c.name, byteView(c.contents)).identifier, c.expected);
    }
    // Through a mapped file; an empty file has no mapping.
    auto file = MappedFile::open(dir.write("doc", "<a/>"));
    // Stops here on failure, because the next line dereferences the file.
    ASSERT_TRUE(file);
    EXPECT_EQ(LanguageRegistry::language(*file).identifier, "xml");
    auto empty = MappedFile::open(dir.write("empty.cfg", ""));
    ASSERT_TRUE(empty);
    // The name says nothing here, as .cfg is not a known extension, and there are no bytes to look
    // at, so plain is what remains.
    EXPECT_TRUE(LanguageRegistry::language(*empty) == Language::plain());
    auto named = MappedFile::open(dir.write("x.sh", "{"));
    // The extension settles it, although "{" alone would read as JSON.
    EXPECT_EQ(LanguageRegistry::language(*named).identifier, "shell");
}

TEST(ShellScript, InterpreterLines) {
    struct Case {
        std::string head;
        bool isShell;
    };
    // The last path component must be a shell's name in exact case. After env the shell comes as a
    // later word: "-S bash" passes, "-i" alone names none, and a path such as /bin/bash is not
    // accepted there. The two padded cases mark the limit: 2 + 124 + 2 is exactly 128 bytes,
    // whereas 2 + 126 already uses up the 128 before "sh" begins.
    const std::vector<Case> cases{
        {"#!/bin/sh", true},
        {"#! /bin/bash -e", true},
        {"#!/usr/bin/env bash", true},
        {"#!/usr/bin/env -S bash -e", true},
        {"#!/usr/bin/env -i", false},
        {"#!/usr/bin/env", false},
        {"#!/usr/bin/env python3", false},
        {"#!/usr/bin/env /bin/bash", false},
        {"#!/bin/sh\r\necho", true},
        {"#!/bin/BASH", false},
        {"#!/opt/mksh\n", true},
        {"#!\n/bin/sh", false},
        {"#!", false},
        {"# !/bin/sh", false},
        {"\xEF\xBB\xBF#!/bin/sh", false},
        {"#!\xFF/bin/dash", true}, // invalid bytes decode to U+FFFD, still one word "\uFFFD/bin/dash"
        {"#!/bin/sh" + std::string(200, ' '), true},
        {"#!" + std::string(126, ' ') + "sh", false}, // "sh" lies beyond the first 128 bytes
        {"#!" + std::string(124, ' ') + "sh", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head.substr(0, 40));
        EXPECT_EQ(ShellScript::startsWithShellInterpreter(byteView(c.head)), c.isShell);
    }
    // Takes a line already decoded to UTF-16, unlike the call above, which starts from raw bytes.
    EXPECT_TRUE(ShellScript::isShellInterpreterLine(u"#!/bin/zsh\u00A0-f")); // no-break space is white space
}
