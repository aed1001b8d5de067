#pragma once

#include <QMenu>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>
#include <span>

#include "Highlighting/HighlightTheme.hpp"
#include "Views/Viewport/KeyBindings.hpp"
#include "Views/Viewport/QtRowMeasurer.hpp"
#include "Views/Viewport/ViewportEditor.hpp"
#include "Views/Viewport/ViewportModel.hpp"

namespace quorvex {

struct ViewportFrame;
struct FrameRow;
struct TableFrame;
struct SortMark;

// The text area of one open document, drawn in code: only the rows in sight are read, laid out
// and painted. Events become calls on the model; painting draws the frame the model answers.
class ViewportView : public QWidget {
    Q_OBJECT

public:
    static constexpr double defaultFontSize = 12;
    static constexpr double minimumFontSize = 8;
    static constexpr double maximumFontSize = 28;
    static constexpr int caretBlinkMilliseconds = 500;

    explicit ViewportView(QWidget* parent = nullptr);
    ~ViewportView() override;

    ViewportModel& model() { return model_; }
    const ViewportModel& model() const { return model_; }

    void load(std::shared_ptr<EditedDocument> document) {
        stopLayingOutAhead();
        model_.load(std::move(document));
    }
    // A family that is missing or not monospaced falls back to the system's fixed font; sizes are
    // kept within 8 ... 28 points.
    void setEditorFont(std::optional<QString> family, double size);
    double fontSize() const { return fontSize_; }
    const std::optional<QString>& fontFamily() const { return fontFamily_; }
    const QFont& editorFont() const { return measurer_->font(); }
    const QtRowMeasurer& measurer() const { return *measurer_; }
    QtRowMeasurer& measurer() { return *measurer_; }
    // Whether the rows a page below and above the last frame are still being laid out ahead.
    bool isLayingOutAhead() const { return layOutAheadTimer_.isActive(); }
    void setShowsInvisibles(bool shows);

    ViewportEditor& editor() { return editor_; }
    const ViewportEditor& editor() const { return editor_; }

    // Runs a command of the key-binding table; menus call it for the focused view.
    void perform(ViewportCommand command);
    // Whether a menu item of the command is enabled now; title, when given, receives the item's
    // title where it depends on the selection (the row deletion).
    bool validate(ViewportCommand command, QString* title = nullptr) const;
    // The autoscroll of a drag selection ticks this often.
    static constexpr int autoscrollMilliseconds = 33;
    bool isAutoscrolling() const { return autoscrollTimer_.isActive(); }
    bool isCaretBlinkTimerRunning() const { return blinkTimer_.isActive(); }
    Appearance appearance() const;

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    // The context menu for a point in view coordinates: sort items in table mode, the clipboard
    // items, then the table items. A right click shows it.
    std::unique_ptr<QMenu> makeContextMenu(QPointF point);
    // The cursor the pointer takes at a point: arrow over the gutter, resize over a divider.
    Qt::CursorShape cursorShapeAt(QPointF point) const;

protected:
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void landPasteBeforeInput(const QEvent* event);
    void press(QMouseEvent* event, bool isDoubleClick);
    void updateSelectionForDrag();
    void autoscrollTick();
    void updateInputMethod();
    void layOutAhead(int64_t first);
    void stopLayingOutAhead();
    void layOutAheadSlice();
    void paintRows(QPainter& painter, std::span<const FrameRow> rows, Appearance appearance);
    void paintRowBackground(QPainter& painter, const FrameRow& row);
    void paintRowText(QPainter& painter, const FrameRow& row, Appearance appearance, GlyphBatch& batch);
    void paintRowMarks(QPainter& painter, const FrameRow& row, Appearance appearance);
    QColor runColor(const StyledRun& run, Appearance appearance) const;
    void paintGutter(QPainter& painter, const ViewportFrame& frame);
    void paintTableGrid(QPainter& painter, const TableFrame& table, Appearance look);
    void paintTableHeader(QPainter& painter, const TableFrame& table, const ViewportFrame& frame, Appearance look);
    void paintSortMark(QPainter& painter, const SortMark& mark);
    static QColor gridColor(Appearance look);

    std::unique_ptr<QtRowMeasurer> measurer_;
    ViewportModel model_;
    ViewportEditor editor_{model_};
    QTimer blinkTimer_;
    QTimer autoscrollTimer_;
    // Rows next to the last frame, laid out a few at a time while the event loop is idle.
    QTimer layOutAheadTimer_;
    struct Ahead {
        const EditedDocument* document = nullptr;
        uint64_t generation = 0;
        int64_t first = -1;
        int64_t rowsPerPage = 0;
        bool display = false;
        const QtRowMeasurer* measurer = nullptr;
        friend bool operator==(const Ahead&, const Ahead&) = default;
    };
    Ahead ahead_;
    std::vector<ViewRow> aheadRows_;
    size_t aheadNext_ = 0;
    // The press in progress: click count, granularity and the unit of the first click.
    enum class Granularity { character, word, line };
    Granularity granularity_ = Granularity::character;
    ByteRange anchorUnit_;
    std::optional<QPointF> lastDragPosition_;
    struct ColumnDrag {
        int column;
        double startX;
        int startWidth;
    };
    std::optional<ColumnDrag> columnDrag_;
    int clickCount_ = 0;
    quint64 lastPressTime_ = 0;
    QPointF lastPressPosition_;
    double fontSize_ = defaultFontSize;
    std::optional<QString> fontFamily_;
};

} // namespace quorvex
