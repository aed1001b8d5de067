#pragma once

// Replace All with a regular expression in a document view's find bar, as a user types and clicks
// it.
#include <QTest>

#include "Views/Document/DocumentView.hpp"
#include "Views/Find/FindBar.hpp"
#include "Views/Find/FindController.hpp"

namespace quorvex::testing {

inline void replaceAllWithExpression(DocumentView& view, const QString& pattern, const QString& replacement) {
    FindBar& bar = view.find().findBar();
    view.showFindBar(true);
    bar.regularExpressionItem()->setChecked(true);
    bar.searchField()->setText(pattern);
    bar.replacementField()->setText(replacement);
    QTest::mouseClick(bar.replaceAllButton(), Qt::LeftButton);
}

} // namespace quorvex::testing
