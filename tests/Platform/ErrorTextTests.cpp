#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/ErrorText.hpp"

using namespace quorvex;

namespace {

// The texts of the C++ library name code; an alert says what happened instead. A sentence written
// for the user passes as it is, a path with "std" in it too.
TEST(ErrorText, AlertsNeverShowTheNamesOfCode) {
    std::vector<std::string> libraryTexts;
    try {
        static_cast<void>(std::vector<int>().at(3));
    } catch (const std::exception& error) {
        libraryTexts.push_back(ErrorText::forUser(error));
    }
    try {
        static_cast<void>(std::filesystem::file_size("/nonexistent/quorvex"));
    } catch (const std::exception& error) {
        libraryTexts.push_back(ErrorText::forUser(error));
    }
    for (const std::string& text : libraryTexts) EXPECT_EQ(text, ErrorText::unexpected);
    EXPECT_EQ(ErrorText::forUser(std::bad_alloc()), ErrorText::outOfMemory);
    EXPECT_EQ(ErrorText::forUser(std::length_error("cannot create std::vector larger than max_size()")),
              ErrorText::outOfMemory);
    EXPECT_EQ(ErrorText::forUser(std::runtime_error("")), ErrorText::unexpected);
    const std::string sentence = "The file \u201C/home/stdout.log\u201D could not be read.";
    EXPECT_EQ(ErrorText::forUser(std::runtime_error(sentence)), sentence);
}

} // namespace
