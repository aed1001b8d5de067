#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "Highlighting/Language.hpp"
#include "Platform/ByteRange.hpp"

namespace quorvex {

class MappedFile;

// The six colourable languages and the choice of one for a file. Built once, thread-safely,
// on first use; the records are immutable.
namespace LanguageRegistry {

const Language& shell();
const Language& xml();
const Language& json();
const Language& markdown();
const Language& yaml();
const Language& sql();

// shell, xml, json, markdown, yaml, sql: the order of every detection step.
const std::vector<Language>& all();

// By extension (case-insensitive) or exact file name, language by language in the order of
// all(); then by the sniffers over the file's bytes; else Language::plain().
Language language(const MappedFile& file);
Language language(std::string_view path, ByteView contents);

// The member of all() with that identifier; "plain" and unknown identifiers give nothing.
std::optional<Language> language(std::string_view identifier);

// The extension of a path's last component, lower-cased: the text after its last dot, or
// nothing when that dot begins the name (".bashrc") or ends it.
std::string pathExtension(std::string_view path);
std::string_view lastPathComponent(std::string_view path);

} // namespace LanguageRegistry

} // namespace quorvex
