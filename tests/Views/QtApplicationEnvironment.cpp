#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

#include "Platform/Qt/DisplayText.hpp"

namespace {

// Widgets and key sequences need an application; one lives for the whole test run.
class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (!QApplication::instance()) application_ = std::make_unique<QApplication>(argc_, argv_);
        // Sizes are written in the user's locale, as the application writes them.
        quorvex::DisplayText::useLocaleForSizes();
    }
    void TearDown() override { application_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "tests_Views";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

} // namespace
