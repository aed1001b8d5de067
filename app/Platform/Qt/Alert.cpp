#include "Platform/Qt/Alert.hpp"

#include "Platform/Qt/WholePaths.hpp"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSet>

#include <optional>

namespace quorvex::Alert {

namespace {

// Both labels of an alert, where it has them, lay out the paths they name whole.
void keepPathsWhole(QMessageBox& alert) {
    for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"})
        if (auto* label = alert.findChild<QLabel*>(QLatin1String(name))) WholePaths::keepIn(*label);
}

// The letter a title marks with "&" ("&&" is an ampersand shown), lower-cased.
std::optional<QChar> markedLetter(const QString& title) {
    for (qsizetype at = 0; at + 1 < title.size(); ++at) {
        if (title[at] != u'&') continue;
        if (title[at + 1] != u'&') return title[at + 1].toLower();
        ++at;
    }
    return std::nullopt;
}

// Alt and a letter press a button of an alert, as in the desktop's dialogs. Assigned as the alert
// shows, once every button is there. A letter typed alone, as when typing on while the alert came
// up, presses nothing: "d" must not answer "Don't Save".
class Mnemonics : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* alert = qobject_cast<QMessageBox*>(watched)) {
                giveMnemonics(alert->buttons());
                // Also a label made after the text was set; the alert measures its labels anew
                // as it shows.
                keepPathsWhole(*alert);
            }
        } else if (event->type() == QEvent::KeyPress) {
            // What reaches the alert itself no field of it took. Escape, Return and Space stay
            // the alert's and its buttons'.
            auto* key = static_cast<QKeyEvent*>(event);
            const bool chord = key->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier);
            const QString text = key->text();
            if (!chord && !text.isEmpty() && text.front().isPrint() && !text.front().isSpace()) return true;
        }
        return false;
    }
};

} // namespace

void giveMnemonics(const QList<QAbstractButton*>& buttons) {
    QSet<QChar> taken;
    for (const QAbstractButton* button : buttons)
        if (auto letter = markedLetter(button->text())) taken.insert(*letter);
    for (QAbstractButton* button : buttons) {
        const QString title = button->text();
        if (markedLetter(title)) continue;
        // The first letter of the first word that is free, else of a later word, else any free letter.
        auto free = [&](qsizetype at) { return title[at].isLetterOrNumber() && !taken.contains(title[at].toLower()); };
        qsizetype chosen = -1;
        for (qsizetype at = 0; at < title.size() && chosen < 0; ++at)
            if ((at == 0 || title[at - 1].isSpace()) && free(at)) chosen = at;
        for (qsizetype at = 0; at < title.size() && chosen < 0; ++at)
            if (free(at)) chosen = at;
        if (chosen < 0) continue;
        taken.insert(title[chosen].toLower());
        button->setText(QString(title).insert(chosen, u'&'));
    }
}

QString title(const QAbstractButton* button) {
    QString shown = button->text();
    for (qsizetype at = 0; at < shown.size(); ++at)
        if (shown[at] == u'&') shown.remove(at, 1); // "&&" leaves the second, which the loop then passes
    return shown;
}

std::unique_ptr<QMessageBox> make(QMessageBox::Icon icon, const QString& title, const QString& message,
                                  const QString& informative, QMessageBox::StandardButtons buttons, QWidget* parent) {
    auto alert = std::make_unique<QMessageBox>(icon, title, QString(), buttons, parent);
    setText(*alert, message, informative);
    alert->installEventFilter(new Mnemonics(alert.get()));
    return alert;
}

QMessageBox* sheet(const QString& message, const QString& informative, const QStringList& buttons, QWidget* parent) {
    QMessageBox* alert = make(QMessageBox::Warning, QStringLiteral("Quorvex"), message, informative, QMessageBox::NoButton,
                              parent)
                             .release();
    for (int index = 0; index < buttons.size(); ++index) {
        const bool last = index == buttons.size() - 1;
        QPushButton* button = alert->addButton(buttons[index], last ? QMessageBox::RejectRole
                                                               : index == 0 ? QMessageBox::AcceptRole
                                                                            : QMessageBox::DestructiveRole);
        if (index == 0) alert->setDefaultButton(button);
        if (last) alert->setEscapeButton(button);
    }
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    return alert;
}

void setText(QMessageBox& alert, const QString& message, const QString& informative) {
    alert.setTextFormat(Qt::PlainText);
    alert.setText(message);
    alert.setInformativeText(informative);
    // The box makes its informative label on first use, reading rich text and opening links.
    if (auto* label = alert.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
    keepPathsWhole(alert);
}

} // namespace quorvex::Alert
