#pragma once

#include <stdexcept>

namespace quorvex {

// Raised by whole-table rewrites that cannot keep the table intact. Its text is shown as it is.
class CSVTableRefusal : public std::runtime_error {
public:
    // A quoted field holds a line break: splitting by lines would separate the record's halves.
    static CSVTableRefusal recordSpansLines() {
        return CSVTableRefusal(
            "The table has a quoted field that holds a line break, so its rows cannot be rewritten line by line.");
    }

private:
    using std::runtime_error::runtime_error;
};

} // namespace quorvex
