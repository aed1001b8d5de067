/*
 * Checks the view settings remembered for each file at three levels: the record's JSON form alone,
 * the store that keeps records in user defaults, and a DocumentView that saves and restores
 * through that store. The store spreads its data over two defaults entries, a dictionary of
 * encoded records by path and an array of paths with the latest stored first, and the tests write
 * both directly to set up full or damaged states. A view gets its store before it loads a file,
 * because loading is what brings the remembered state back.
 */
#include <gtest/gtest.h>

#include <QToolButton>

#include "Document/DocumentFixture.hpp"
#include "Highlighting/LanguageRegistry.hpp"
#include "Settings/UserDefaults.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Document/DocumentViewState.hpp"
#include "Views/Document/StatusBar.hpp"

namespace quorvex::testing {
namespace {

TEST(DocumentViewState, RoundTripsThroughJSONAndRefusesIncompleteRecords) {
    DocumentViewState state;
    state.mode = "csv";
    state.setDialect(CSVDialect{";", std::nullopt, true, true, false});
    state.columnWidths = {{0, 12}, {3, 40}};
    state.language = "sql";
    auto decoded = DocumentViewState::decoded(state.encoded());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, state);
    EXPECT_EQ(decoded->dialect(), (CSVDialect{";", std::nullopt, true, true, false}));
    EXPECT_EQ(decoded->chosenLanguage()->identifier, "sql");

    // The first three are valid JSON that each break one rule: hasHeaderRow is absent, it is a
    // string instead of a boolean, or a column key is not a number. The last does not parse at
    // all.
    const char* refused[] = {
        R"({"mode":"text","delimiter":",","pinsHeaderRow":false,"trimsFieldWhitespace":false,"columnWidths":{}})",
        R"({"mode":"text","delimiter":",","hasHeaderRow":"no","pinsHeaderRow":false,"trimsFieldWhitespace":false,"columnWidths":{}})",
        R"({"mode":"text","delimiter":",","hasHeaderRow":false,"pinsHeaderRow":false,"trimsFieldWhitespace":false,"columnWidths":{"x":3}})",
        "not json",
    };
    for (const char* json : refused) EXPECT_FALSE(DocumentViewState::decoded(json)) << json;

    // The record holds its fields as plain strings, and they are checked only when asked for: a
    // two-character delimiter gives no dialect and an unknown identifier no language.
    DocumentViewState odd;
    odd.delimiter = ";;";
    odd.language = "cobol";
    EXPECT_FALSE(odd.dialect());
    EXPECT_FALSE(odd.chosenLanguage());
}

class ViewStateStoreTest : public DocumentFixture {
protected:
    UserDefaults defaults{dir.path() / "defaults.json"};
    DocumentViewStateStore store{defaults};
};

TEST_F(ViewStateStoreTest, KeepsTheTwoHundredFilesStoredLast) {
    // Two hundred files stored, the newest first.
    DocumentViewState state;
    auto states = UserDefaults::Value::object();
    auto order = UserDefaults::Value::array();
    // Each file's number is also its column width, so a record read back shows whose it is.
    // Counting down puts /files/0 last in the order, which makes it the one to drop when a 201st
    // path arrives.
    for (int file = 199; file >= 0; --file) {
        state.columnWidths = {{0, file}};
        states["/files/" + std::to_string(file)] = state.encoded();
        order.push_back("/files/" + std::to_string(file));
    }
    defaults.setObjects({{DocumentViewStateStore::statesKey, states}, {DocumentViewStateStore::orderKey, order}});
    store.store(state, "/files/200");
    EXPECT_FALSE(store.state("/files/0"));
    EXPECT_FALSE(defaults.dictionaryValue(DocumentViewStateStore::statesKey)->contains("/files/0"));
    EXPECT_EQ(store.state("/files/1")->columnWidths.at(0), 1);
    // Storing again moves a file to the front without a second entry.
    store.store(state, "/files/1");
    order = *defaults.arrayValue(DocumentViewStateStore::orderKey);
    EXPECT_EQ(order.size(), 200u);
    EXPECT_EQ(order[0], "/files/1");
    EXPECT_EQ(std::count(order.begin(), order.end(), "/files/1"), 1);

    // A damaged dictionary starts afresh with the new record.
    defaults.setObject(DocumentViewStateStore::statesKey, {{"/files/2", 7}});
    store.store(state, "/files/3");
    EXPECT_TRUE(store.state("/files/3"));
    EXPECT_FALSE(store.state("/files/2"));
}

TEST_F(ViewStateStoreTest, AFileReopensWithTheLanguageAndModeItWasLeftIn) {
    std::string path = dir.write("report.txt", "a;b\n1;2\n");
    // Each call makes a new view on the same path, so whatever it knows of earlier choices came
    // through the store.
    auto show = [&] {
        auto view = std::make_unique<DocumentView>();
        view->setViewStateStore(&store);
        auto file = MappedFile::open(path);
        view->load(file, indexOf(*file));
        return view;
    };
    auto first = show();
    EXPECT_FALSE(first->chosenLanguage());
    // Nothing saves explicitly: these two setters alone must bring the language and the mode into
    // the store.
    first->setChosenLanguage(*LanguageRegistry::language("json"));
    first->setViewMode("csv", CSVDialect{";", std::string("\""), true, false, false});

    // The format bar is asked to show the remembered mode; a dialect that cannot be one is not
    // handed over.
    std::vector<std::pair<std::string, std::optional<CSVDialect>>> asked;
    auto third = std::make_unique<DocumentView>();
    third->setViewStateStore(&store);
    third->onRestoreViewMode = [&](const std::string& mode, std::optional<CSVDialect> dialect) { asked.emplace_back(mode, dialect); };
    auto file = MappedFile::open(path);
    third->load(file, indexOf(*file));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, "csv");
    EXPECT_EQ(asked[0].second, (CSVDialect{";", std::string("\""), true, false, false}));
    EXPECT_EQ(third->statusBar()->languageButton()->text(), "JSON");

    // Without a format bar to show it, the file is in Text mode, and is remembered so.
    auto second = show();
    // This view has no onRestoreViewMode, so its load overwrites the stored "csv" with "text".
    // That is why the view with the callback had to load first.
    EXPECT_EQ(second->chosenLanguage()->identifier, "json");
    EXPECT_EQ(store.state(path)->mode, "text");

    DocumentViewState broken = *store.state(path);
    broken.mode = "csv";
    broken.delimiter = ";;";
    broken.language = "cobol";
    store.store(broken, path);
    asked.clear();
    third->load(file, indexOf(*file));
    // The mode is still handed over when its dialect is unusable; only the dialect is left empty.
    EXPECT_EQ(asked[0].first, "csv");
    EXPECT_EQ(asked[0].second, std::nullopt);
    EXPECT_FALSE(third->chosenLanguage());
}

} // namespace
} // namespace quorvex::testing
