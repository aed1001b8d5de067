#pragma once

#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "CSV/CSVDialect.hpp"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace quorvex {

// The strip at the top of a document view that chooses how the document is shown: as text, as a
// table of delimited data or as rendered Markdown, and in table mode the table's dialect. It holds
// the mode and the dialect and reports choices to its owner; it never touches the document.
class FormatBar : public QWidget {
    Q_OBJECT
public:
    enum class Mode { text, csv, markdown };
    // The names the per-file view state stores; any other name is no mode.
    static std::string name(Mode mode);
    static std::optional<Mode> mode(const std::string& name);

    struct Choice {
        QString title;
        std::optional<std::string> character;
    };
    // Shared with the table-structure prompt.
    static const std::array<Choice, 5>& delimiterChoices();
    static const std::array<Choice, 3>& quoteChoices();
    static constexpr std::array<Mode, 3> segmentModes{Mode::text, Mode::csv, Mode::markdown};
    // The entry showing a delimiter ("Custom…" for a character of no entry) and a quote ("None"
    // for no quote or a character of no entry).
    static int delimiterIndex(const std::string& delimiter);
    static int quoteIndex(const std::optional<std::string>& quote);
    // The first character of a field's text as the user sees it (a surrogate pair whole); none
    // for an empty text.
    static std::optional<std::string> firstCharacter(const QString& text);

    // The heights with controls of the usual size and, in table mode, the options in one row.
    static constexpr int textHeight = 28;
    static constexpr int tableHeight = 60;

    explicit FormatBar(QWidget* parent = nullptr);

    // Told after every dialect change made with the controls, and after the user chose a mode.
    std::function<void(const CSVDialect&)> onDialectChange;
    std::function<void(Mode)> onModeSelect;

    Mode mode() const { return mode_; }
    // Shows a mode without telling the owner.
    void setMode(Mode mode);
    const CSVDialect& dialect() const { return dialect_; }
    bool isDialectKnown() const { return isDialectKnown_; }
    // A detected or remembered dialect; none leaves the controls as they are but marks the dialect
    // unknown.
    void setDetectedDialect(const std::optional<CSVDialect>& dialect);
    // None when Markdown may be chosen, else the sentence that says why not.
    void setMarkdownAvailability(const std::optional<QString>& unavailableReason);
    const std::optional<QString>& markdownUnavailableReason() const { return markdownUnavailableReason_; }
    // The height the bar needs in its mode at its width: taller where its controls are or where
    // the table options take more than one row.
    int preferredHeight() const;
    // As wide as its widest control (or the mode selector) with its margins, its options wrapped
    // as far as they go: narrower, a title would be cut.
    QSize minimumSizeHint() const override;

    QToolButton* segment(Mode mode) const;
    QComboBox* delimiterPopUp() const { return delimiterPopUp_; }
    QLineEdit* customDelimiterField() const { return customDelimiterField_; }
    QComboBox* quotePopUp() const { return quotePopUp_; }
    QCheckBox* headerCheckbox() const { return headerCheckbox_; }
    QCheckBox* pinHeaderCheckbox() const { return pinHeaderCheckbox_; }
    QCheckBox* trimCheckbox() const { return trimCheckbox_; }
    QLabel* delimiterLabel() const { return delimiterLabel_; }
    QLabel* quoteLabel() const { return quoteLabel_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void select(Mode mode);
    void modeChanged(int segmentIndex);
    void askForDialect();
    void delimiterChanged(int index);
    void customDelimiterChanged();
    void quoteChanged(int index);
    void reportDialect();
    void normaliseMode();
    void updateModeSelector();
    void applyModeVisibility();
    void applyDialectToControls();
    void layoutChildren();
    // Places the table options in rows below the mode selector (only when place is true) and
    // answers the bar's height in table mode; widest, when given, learns the widest group of
    // options that stays on one row.
    int layoutOptions(bool place, int* widest = nullptr) const;
    // Each segment of the mode selector as wide as its title needs, the room left below the
    // selector's minimum shared among them.
    std::array<int, 3> segmentWidths() const;
    int selectorHeight() const;
    bool customDelimiterIsShown() const;

    Mode mode_ = Mode::text;
    CSVDialect dialect_;
    bool isDialectKnown_ = false;
    int announcedMinimumWidth_ = 0;
    std::optional<QString> markdownUnavailableReason_ = QStringLiteral("This file is not Markdown");

    QButtonGroup* modeSelector_;
    std::array<QToolButton*, 3> segments_{};
    QLabel* delimiterLabel_;
    QComboBox* delimiterPopUp_;
    QLineEdit* customDelimiterField_;
    QLabel* quoteLabel_;
    QComboBox* quotePopUp_;
    QCheckBox* headerCheckbox_;
    QCheckBox* pinHeaderCheckbox_;
    QCheckBox* trimCheckbox_;
};

} // namespace quorvex
