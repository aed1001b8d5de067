#include "Views/Document/StatusBar.hpp"
#include "Platform/Qt/DisplayText.hpp"

#include <QMenu>
#include <QPainter>
#include <QToolButton>

#include <algorithm>

namespace quorvex {

namespace {

constexpr double fontSize = 11;
constexpr int labelHeight = 14;

QFont smallFont(const QWidget* widget) {
    QFont font = widget->font();
    DisplayText::setFontSize(font, fontSize);
    return font;
}


} // namespace

StatusBar::StatusBar(QWidget* parent)
    : QWidget(parent),
      leftLabel_(new ElidingLabel(this)),
      rightLabel_(new ElidingLabel(this)),
      languageButton_(new QToolButton(this)),
      languageMenu_(new QMenu(languageButton_)) {
    setFixedHeight(height);
    // A role, not a colour taken now: the labels follow a change of appearance.
    for (ElidingLabel* label : {leftLabel_, rightLabel_}) {
        label->setFont(smallFont(this));
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    leftLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    rightLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    languageButton_->setAutoRaise(true);
    languageButton_->setFont(smallFont(this));
    languageButton_->setToolTip("Syntax Coloring");
    languageButton_->setPopupMode(QToolButton::InstantPopup);
    languageButton_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    languageButton_->setMenu(languageMenu_);
    // Rebuilt just before it opens, so it always shows the current choice.
    connect(languageMenu_, &QMenu::aboutToShow, this, &StatusBar::rebuildMenu);
}

void StatusBar::setLanguageTitle(const QString& title) {
    languageButton_->setText(title);
    layoutChildren();
}

void StatusBar::rebuildMenu() {
    languageMenu_->clear();
    if (languageMenuItems)
        for (QAction* action : languageMenuItems()) languageMenu_->addAction(action);
}

void StatusBar::resizeEvent(QResizeEvent*) { layoutChildren(); }

// The labels share the room left of the button: 10 points before the left label, 10 between the
// labels and 10 between the right label and the button, 5 after the button. A label whose text
// needs less than half the room leaves the rest to the other one (a selection's counts are longer
// than the format part), so a text is cut only when both are long; then each gets half.
void StatusBar::layoutChildren() {
    QSize button = languageButton_->sizeHint();
    int buttonX = width() - 5 - button.width();
    languageButton_->setGeometry(buttonX, (height - button.height()) / 2, button.width(), button.height());
    const int room = std::max(buttonX - 30, 0);
    auto need = [](const QLabel* label) { return label->fontMetrics().horizontalAdvance(label->text()) + 1; };
    int leftWidth = room / 2;
    if (need(rightLabel_) <= room / 2) leftWidth = room - need(rightLabel_);
    else if (need(leftLabel_) <= room / 2) leftWidth = need(leftLabel_);
    int labelY = (height - labelHeight) / 2;
    leftLabel_->setGeometry(10, labelY, leftWidth, labelHeight);
    rightLabel_->setGeometry(leftWidth + 20, labelY, room - leftWidth, labelHeight);
}

void StatusBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
}

} // namespace quorvex
