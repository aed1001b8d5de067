/*
 * Builds the menu for choosing a document's language and applies the choice. Each item carries an
 * optional identifier, where none means automatic detection; triggering it turns the identifier
 * back into a Language and passes that to the view. The check marks reflect the choice at the
 * moment the items are built.
 */
#include <QAction>
#include <QPointer>

#include <algorithm>

#include "Highlighting/LanguageRegistry.hpp"
#include "Views/Document/DocumentView.hpp"

namespace quorvex {

QAction* DocumentView::languageItem(const QString& title, const std::optional<std::string>& identifier, QObject* parent) {
    auto* item = new QAction(title, parent);
    item->setCheckable(true);
    const std::optional<std::string> chosen = chosenLanguage_ ? std::optional(chosenLanguage_->identifier) : std::nullopt;
    // Two absent optionals compare equal, so "Automatic" is checked exactly when no language has
    // been chosen.
    item->setChecked(identifier == chosen);
    if (identifier) item->setData(QString::fromStdString(*identifier));
    QPointer<DocumentView> self(this);
    // The identifier is captured by value because the item outlives this call.
    connect(item, &QAction::triggered, this, [self, identifier] {
        if (!self) return;
        std::optional<Language> language;
        // Plain text is resolved here without asking the registry.
        if (identifier == Language::plain().identifier) language = Language::plain();
        else if (identifier) language = LanguageRegistry::language(*identifier);
        self->chooseLanguage(language);
    });
    return item;
}

QList<QAction*> DocumentView::languageMenuItems(QObject* parent) {
    QList<QAction*> items;
    items.append(languageItem(QStringLiteral("Automatic (") + QString::fromStdString(detectedLanguage_.displayName) +
                                  QStringLiteral(")"),
                              std::nullopt, parent));
    auto* separator = new QAction(parent);
    separator->setSeparator(true);
    items.append(separator);
    std::vector<Language> languages = LanguageRegistry::all();
    // By Unicode scalar values, not the locale: the order is the same everywhere.
    std::stable_sort(languages.begin(), languages.end(),
                     [](const Language& a, const Language& b) { return a.displayName < b.displayName; });
    // Inserted after sorting, so plain text stays first whatever its name.
    languages.insert(languages.begin(), Language::plain());
    for (const Language& language : languages)
        items.append(languageItem(QString::fromStdString(language.displayName), language.identifier, parent));
    return items;
}

void DocumentView::chooseLanguage(std::optional<Language> language) { setChosenLanguage(std::move(language)); }

} // namespace quorvex
