#pragma once

// Fonts that tests make for themselves, so that what they check does not depend on which fonts the
// machine has. Each is a small TrueType font whose glyphs are plain boxes, loaded into the
// application's font database under a family name of its own.
#include <QByteArray>
#include <QFont>
#include <QFontDatabase>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quorvex::testing {

namespace TestFonts {

// "Quorvex Test Mono": Basic Latin and Latin-1, every glyph 600 units wide.
inline constexpr const char* mono = "Quorvex Test Mono";
// "Quorvex Test Proportional": the same characters, glyphs of different widths.
inline constexpr const char* proportional = "Quorvex Test Proportional";
// "Quorvex Test Symbols": like a colour-emoji font, only digits, "#", "*" and the space, all of one
// width, and it says it is fixed-pitch; it has no letters to draw text with.
inline constexpr const char* symbols = "Quorvex Test Symbols";
// "Quorvex Test Tall": a few CJK and Thai characters, drawn from an ascent far above the others'.
inline constexpr const char* tall = "Quorvex Test Tall";
// "Quorvex Test Mono Over Tall": the glyphs of the mono font; what it lacks comes from the tall
// font first, before any font of the machine's.
inline constexpr const char* monoOverTall = "Quorvex Test Mono Over Tall";
// "Quorvex Test CJK": a few Han and Katakana characters, and Latin letters, digits and punctuation
// as the CJK fonts of this desktop have them too; every glyph twice as wide as the mono font's.
inline constexpr const char* cjk = "Quorvex Test CJK";

namespace detail {

class Writer {
public:
    void u8(uint8_t v) { bytes.push_back(char(v)); }
    void u16(uint32_t v) { u8(uint8_t(v >> 8)), u8(uint8_t(v)); }
    void u32(uint32_t v) { u16(v >> 16), u16(v & 0xFFFF); }
    void append(const QByteArray& other) { bytes.append(other); }
    void pad() {
        while (bytes.size() % 4) u8(0);
    }
    QByteArray bytes;
};

inline uint32_t checksum(const QByteArray& table) {
    QByteArray padded = table;
    while (padded.size() % 4) padded.append('\0');
    uint32_t sum = 0;
    for (qsizetype i = 0; i < padded.size(); i += 4)
        sum += (uint32_t(uint8_t(padded[i])) << 24) | (uint32_t(uint8_t(padded[i + 1])) << 16) |
               (uint32_t(uint8_t(padded[i + 2])) << 8) | uint32_t(uint8_t(padded[i + 3]));
    return sum;
}

// A TrueType font mapping each of characters to a box glyph as wide as width(character) says.
inline QByteArray build(const QString& family, const std::vector<char16_t>& characters,
                        const std::function<int(char16_t)>& width, bool saysFixedPitch, int ascent = 800) {
    const int glyphCount = int(characters.size()) + 1; // glyph 0 is .notdef
    auto advance = [&](int glyph) { return glyph == 0 ? 600 : width(characters[std::size_t(glyph - 1)]); };
    int widest = 0;
    for (int glyph = 0; glyph < glyphCount; ++glyph) widest = std::max(widest, advance(glyph));
    std::map<std::string, QByteArray> tables;

    Writer glyf, loca;
    for (int glyph = 0; glyph < glyphCount; ++glyph) {
        loca.u16(uint32_t(glyf.bytes.size() / 2));
        const bool blank = glyph > 0 && characters[std::size_t(glyph - 1)] == u' ';
        if (blank) continue;
        const int right = advance(glyph) - 50;
        glyf.u16(1);                                     // one contour
        glyf.u16(50), glyf.u16(0), glyf.u16(uint32_t(right)), glyf.u16(700);
        glyf.u16(3);                                     // its last point
        glyf.u16(0);                                     // no instructions
        for (int i = 0; i < 4; ++i) glyf.u8(0x01);       // on-curve, 16-bit coordinates
        const int xs[] = {50, right, right, 50}, ys[] = {0, 0, 700, 700};
        int x = 0, y = 0;
        for (int px : xs) glyf.u16(uint16_t(int16_t(px - x))), x = px;
        for (int py : ys) glyf.u16(uint16_t(int16_t(py - y))), y = py;
    }
    loca.u16(uint32_t(glyf.bytes.size() / 2));
    tables["glyf"] = glyf.bytes;
    tables["loca"] = loca.bytes;

    Writer head;
    head.u32(0x00010000), head.u32(0x00010000), head.u32(0), head.u32(0x5F0F3CF5);
    head.u16(0x000B), head.u16(1000);
    for (int i = 0; i < 4; ++i) head.u32(0); // created, modified
    head.u16(0), head.u16(0), head.u16(uint32_t(widest)), head.u16(700);
    head.u16(0), head.u16(8), head.u16(2), head.u16(0), head.u16(0);
    tables["head"] = head.bytes;

    Writer hhea;
    hhea.u32(0x00010000), hhea.u16(uint32_t(ascent)), hhea.u16(uint16_t(int16_t(-200))), hhea.u16(0);
    hhea.u16(uint32_t(widest)), hhea.u16(0), hhea.u16(0), hhea.u16(uint32_t(widest));
    hhea.u16(1), hhea.u16(0), hhea.u16(0);
    for (int i = 0; i < 5; ++i) hhea.u16(0);
    hhea.u16(uint32_t(glyphCount));
    tables["hhea"] = hhea.bytes;

    Writer hmtx;
    for (int glyph = 0; glyph < glyphCount; ++glyph) hmtx.u16(uint32_t(advance(glyph))), hmtx.u16(50);
    tables["hmtx"] = hmtx.bytes;

    Writer maxp;
    maxp.u32(0x00010000), maxp.u16(uint32_t(glyphCount)), maxp.u16(4), maxp.u16(1), maxp.u16(0), maxp.u16(0);
    maxp.u16(2);
    for (int i = 0; i < 8; ++i) maxp.u16(0);
    tables["maxp"] = maxp.bytes;

    const bool latin = std::find(characters.begin(), characters.end(), u'A') != characters.end();
    Writer os2;
    os2.u16(1), os2.u16(600), os2.u16(400), os2.u16(5), os2.u16(0);
    for (int i = 0; i < 8; ++i) os2.u16(100); // sub- and superscript sizes and offsets
    os2.u16(50), os2.u16(300), os2.u16(0);      // strikeout, family class
    for (int i = 0; i < 10; ++i) os2.u8(i == 3 && saysFixedPitch ? 9 : 0);
    os2.u32(latin ? 0x3 : 0), os2.u32(0), os2.u32(0), os2.u32(0);
    os2.u32(0x51545354); // vendor "QTST"
    os2.u16(0x40), os2.u16(characters.front()), os2.u16(characters.back());
    os2.u16(uint32_t(ascent)), os2.u16(uint16_t(int16_t(-200))), os2.u16(0), os2.u16(uint32_t(ascent)), os2.u16(200);
    os2.u32(latin ? 0x1 : 0), os2.u32(0);
    tables["OS/2"] = os2.bytes;

    // cmap format 4: one segment per run of consecutive characters.
    std::vector<std::pair<int, int>> runs; // first character, first glyph
    std::vector<int> runEnds;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        if (i > 0 && characters[i] == characters[i - 1] + 1) {
            runEnds.back() = characters[i];
            continue;
        }
        runs.emplace_back(characters[i], int(i) + 1);
        runEnds.push_back(characters[i]);
    }
    runs.emplace_back(0xFFFF, 0);
    runEnds.push_back(0xFFFF);
    const int segments = int(runs.size());
    int power = 1, exponent = 0;
    while (power * 2 <= segments) power *= 2, ++exponent;
    Writer sub;
    sub.u16(4), sub.u16(uint32_t(16 + 8 * segments)), sub.u16(0);
    sub.u16(uint32_t(2 * segments)), sub.u16(uint32_t(2 * power)), sub.u16(uint32_t(exponent));
    sub.u16(uint32_t(2 * segments - 2 * power));
    for (int end : runEnds) sub.u16(uint32_t(end));
    sub.u16(0);
    for (auto [first, glyph] : runs) sub.u16(uint32_t(first));
    for (auto [first, glyph] : runs) sub.u16(first == 0xFFFF ? 1 : uint16_t(glyph - first));
    for (int i = 0; i < segments; ++i) sub.u16(0);
    Writer cmap;
    cmap.u16(0), cmap.u16(1), cmap.u16(3), cmap.u16(1), cmap.u32(12);
    cmap.append(sub.bytes);
    tables["cmap"] = cmap.bytes;

    const QString names[] = {family, QStringLiteral("Regular"), family, QString(family).remove(' ')};
    const int nameIds[] = {1, 2, 4, 6};
    Writer strings, name;
    name.u16(0), name.u16(4), name.u16(6 + 4 * 12);
    for (int i = 0; i < 4; ++i) {
        const qsizetype offset = strings.bytes.size();
        for (QChar c : names[i]) strings.u16(c.unicode());
        name.u16(3), name.u16(1), name.u16(0x409), name.u16(uint32_t(nameIds[i]));
        name.u16(uint32_t(strings.bytes.size() - offset)), name.u16(uint32_t(offset));
    }
    name.append(strings.bytes);
    tables["name"] = name.bytes;

    Writer post;
    post.u32(0x00030000), post.u32(0), post.u16(uint16_t(int16_t(-100))), post.u16(50);
    post.u32(saysFixedPitch ? 1 : 0);
    for (int i = 0; i < 4; ++i) post.u32(0);
    tables["post"] = post.bytes;

    // The file: the table directory, then each table on a four-byte boundary.
    const int count = int(tables.size());
    int power2 = 1, selector = 0;
    while (power2 * 2 <= count) power2 *= 2, ++selector;
    Writer font;
    font.u32(0x00010000), font.u16(uint32_t(count)), font.u16(uint32_t(16 * power2)), font.u16(uint32_t(selector));
    font.u16(uint32_t(16 * count - 16 * power2));
    uint32_t offset = uint32_t(12 + 16 * count);
    for (const auto& [tag, table] : tables) { // std::map keeps the tags sorted, as the directory must be
        for (char c : tag) font.u8(uint8_t(c));
        font.u32(checksum(table)), font.u32(offset), font.u32(uint32_t(table.size()));
        offset += uint32_t((table.size() + 3) / 4 * 4);
    }
    for (const auto& [tag, table] : tables) {
        font.append(table);
        font.pad();
    }
    return font.bytes;
}

inline std::vector<char16_t> latinCharacters() {
    std::vector<char16_t> characters;
    for (char16_t c = 0x20; c <= 0x7E; ++c) characters.push_back(c);
    for (char16_t c = 0xA0; c <= 0xFF; ++c) characters.push_back(c);
    return characters;
}

} // namespace detail

// Loads the three fonts once into the application's font database; the answer is the families
// that loaded (all three on any machine with a working font system).
inline QStringList load() {
    static const QStringList loaded = [] {
        QStringList families;
        auto add = [&](const QByteArray& data) {
            const int id = QFontDatabase::addApplicationFontFromData(data);
            if (id >= 0) families += QFontDatabase::applicationFontFamilies(id);
        };
        add(detail::build(mono, detail::latinCharacters(), [](char16_t) { return 600; }, false));
        add(detail::build(proportional, detail::latinCharacters(),
                          [](char16_t c) { return c == u'i' || c == u'l' || c == u'.' ? 250 : c == u'W' || c == u'm' ? 900 : 550; },
                          false));
        add(detail::build(symbols, {u' ', u'#', u'*', u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9'},
                          [](char16_t) { return 1200; }, true));
        return families;
    }();
    return loaded;
}

// Loads the tall font and the mono font that falls back on it; the answer is whether both loaded.
inline bool loadTallFallback() {
    static const bool loaded = [] {
        int families = 0;
        for (const QByteArray& data : {detail::build(tall, {u'\u0E01', u'\u0E32', u'\u6771'}, [](char16_t) { return 1000; }, false, 1600),
                                       detail::build(monoOverTall, detail::latinCharacters(), [](char16_t) { return 600; }, false)})
            families += QFontDatabase::addApplicationFontFromData(data) >= 0;
        QFont::insertSubstitution(monoOverTall, tall);
        return families == 2;
    }();
    return loaded;
}

// Writes the mono and the CJK font into folder with a font configuration that has them alone, set
// up as this desktop's configurations are: the generic family "monospace" stands for the mono
// font, and the CJK font says it covers Chinese, Japanese and Korean. Answers the configuration's
// path, for FONTCONFIG_FILE of a process yet to start.
inline std::filesystem::path writeFontConfiguration(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder / "fonts");
    std::vector<char16_t> wide = detail::latinCharacters();
    for (char16_t c : {u'\u30B9', u'\u30C6', u'\u30C8', u'\u5B57', u'\u6F22'}) wide.push_back(c); // ス テ ト 字 漢
    auto write = [&](const std::string& name, const QByteArray& data) {
        std::ofstream(folder / "fonts" / name, std::ios::binary).write(data.constData(), data.size());
    };
    write("mono.ttf", detail::build(mono, detail::latinCharacters(), [](char16_t) { return 600; }, false));
    write("cjk.ttf", detail::build(cjk, wide, [](char16_t) { return 1200; }, false));
    const std::filesystem::path configuration = folder / "fonts.conf";
    std::ofstream(configuration) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                                 << "  <dir>" << (folder / "fonts").string() << "</dir>\n"
                                 << "  <cachedir>" << (folder / "cache").string() << "</cachedir>\n"
                                 << "  <alias><family>monospace</family><prefer><family>" << mono << "</family></prefer></alias>\n"
                                 << "  <match target=\"scan\"><test name=\"family\"><string>" << cjk << "</string></test>\n"
                                 << "    <edit name=\"lang\" mode=\"assign\"><langset><string>ja</string><string>ko</string>"
                                 << "<string>zh-cn</string><string>zh-tw</string></langset></edit></match>\n"
                                 << "</fontconfig>\n";
    return configuration;
}

} // namespace TestFonts

} // namespace quorvex::testing
