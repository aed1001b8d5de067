/*
 * Tests how a saved window frame is read back and fitted to a screen. FrameFit::read() turns the
 * toolkit's geometry bytes into rectangles, a maximized flag and frame margins, or into nothing
 * when the bytes are not a complete record. FrameFit::fitted() moves and shrinks a content
 * rectangle until its frame lies within the available area.
 */
#include <gtest/gtest.h>

#include <QDataStream>
#include <QIODevice>
#include <QWidget>

#include "Platform/Qt/FrameFit.hpp"
#include "Support/QtApplication.hpp"

namespace quorvex {
namespace {

// A record as the toolkit writes it, of a window on a screen of the given width.
QByteArray record(const QRect& frame, const QRect& normal, bool maximized, qint32 screenWidth, const QRect& geometry) {
    // The stream version and the explicit integer types fix the byte layout, so the fields must
    // keep this order and these widths.
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_0);
    stream << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << frame << normal << qint32(0) << quint8(maximized)
           << quint8(0) << screenWidth << geometry;
    return bytes;
}

TEST(FrameFit, TheFrameLandsWhollyOnTheScreenAndShrinksOnlyWhereItMust) {
    const QRect small(0, 0, 800, 600);
    // Left, top, right, bottom. On the 800 by 600 screen they leave 792 by 572 for the content,
    // starting at (4, 24).
    const QMargins titleBar(4, 24, 4, 4);
    struct Case {
        const char* what;
        QRect content;
        QMargins frame;
        QRect available;
        QSize minimum;
        QRect expected;
    };
    // When moving is enough, the size is kept: a width of 400 ends at 796 when x is 396, leaving 4
    // for the border. The minimum size wins over the screen.
    const Case cases[] = {
        {"fits already", {100, 80, 500, 400}, titleBar, small, {200, 100}, {100, 80, 500, 400}},
        {"from a larger screen: shrunk to the screen, title bar on it",
         {400, 300, 1100, 760}, titleBar, small, {200, 100}, {4, 24, 792, 572}},
        {"past the right and bottom edges: moved back", {500, 400, 400, 300}, titleBar, small, {200, 100}, {396, 296, 400, 300}},
        {"title bar above the screen: moved down", {20, 5, 400, 300}, titleBar, small, {200, 100}, {20, 24, 400, 300}},
        {"a work area below a panel", {20, 0, 400, 300}, titleBar, QRect(0, 30, 800, 570), {200, 100}, {20, 54, 400, 300}},
        {"a second screen to the right", {900, 100, 500, 400}, titleBar, QRect(800, 0, 1024, 768), {200, 100}, {900, 100, 500, 400}},
        {"a minimum larger than the screen: top-left corner on it",
         {300, 300, 1000, 700}, titleBar, small, {900, 640}, {4, 24, 900, 640}},
        {"no frame known", {-50, -20, 900, 640}, {}, small, {200, 100}, {0, 0, 800, 600}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrameFit::fitted(c.content, c.frame, c.available, c.minimum), c.expected) << c.what;
}

TEST(FrameFit, TheToolkitsRecordIsReadWithItsFrameAndMaximizedState) {
    const auto saved = FrameFit::read(record({96, 76, 908, 668}, {100, 100, 900, 640}, false, 1600, {100, 100, 900, 640}));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->normal, QRect(100, 100, 900, 640));
    EXPECT_FALSE(saved->maximized);
    // The margins are the gaps between the two rectangles: 100 - 96 = 4 and 100 - 76 = 24, then
    // 1004 - 1000 and 744 - 740.
    EXPECT_EQ(saved->frameMargins(), QMargins(4, 24, 4, 4));

    const auto maximized = FrameFit::read(record({0, 0, 1600, 1000}, {200, 150, 1100, 760}, true, 1600, {0, 24, 1600, 976}));
    ASSERT_TRUE(maximized);
    EXPECT_TRUE(maximized->maximized);
    EXPECT_EQ(maximized->normal, QRect(200, 150, 1100, 760));

    // What this toolkit writes itself reads back the same.
    testing::qtApplication();
    // Qt needs its application object before a widget is created, hence the call above.
    QWidget window;
    window.setGeometry(120, 90, 500, 300);
    const auto own = FrameFit::read(window.saveGeometry());
    ASSERT_TRUE(own);
    EXPECT_EQ(own->geometry, QRect(120, 90, 500, 300));

    // The last record is cut at 20 bytes, inside its first rectangle, which follows 8 bytes of
    // header.
    for (const QByteArray& bad : {QByteArray(), QByteArray("not a record"), record({}, {}, false, 800, {}).left(20)})
        EXPECT_FALSE(FrameFit::read(bad)) << bad.toHex().toStdString();
}

} // namespace
} // namespace quorvex
