/*
 * Decodes a saved window place and works out where its content area may go. read yields a
 * SavedPlace, whose frameMargins gives the frame's thickness in the form fitted takes; fitted then
 * treats each axis on its own through fittedSpan. Everything is computed from the arguments, with
 * no state kept.
 */
#include "Platform/Qt/FrameFit.hpp"

#include <QDataStream>

#include <algorithm>

namespace quorvex::FrameFit {

namespace {

constexpr quint32 recordMagic = 0x1D9D0CB;

// One side of the fit: the length shrunk to the room, then the start moved into it.
std::pair<int, int> fittedSpan(int start, int length, int before, int after, int roomStart, int room, int minimum) {
    // With start 300, length 1200, margins of 5 and a room of 1000 from 0, inner is 990 and the
    // frame moves from 295 to 0, so the result is 5 and 990.
    const int inner = std::max(std::min(length, room - before - after), std::max(minimum, 1));
    const int outer = before + inner + after;
    int frameStart = start - before;
    frameStart = std::min(frameStart, roomStart + room - outer);
    // This clamp comes last so that the near edge wins when the minimum makes the frame longer
    // than the room; the excess runs off the far end.
    frameStart = std::max(frameStart, roomStart);
    return {frameStart + before, inner};
}

} // namespace

QMargins SavedPlace::frameMargins() const {
    if (!frame.isValid() || !geometry.isValid()) return {};
    // QRect's right and bottom are inclusive in both rectangles, so the plain differences are
    // exact pixel counts.
    const QMargins margins(geometry.left() - frame.left(), geometry.top() - frame.top(), frame.right() - geometry.right(),
                           frame.bottom() - geometry.bottom());
    // A record of a window that was never framed has the same rectangle twice; one with a frame
    // the other way round is not believed.
    if (margins.left() < 0 || margins.top() < 0 || margins.right() < 0 || margins.bottom() < 0) return {};
    return margins;
}

std::optional<SavedPlace> read(const QByteArray& record) {
    QDataStream stream(record);
    stream.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0, minor = 0;
    stream >> magic >> major >> minor;
    if (magic != recordMagic || major < 1) return std::nullopt;
    SavedPlace place;
    qint32 screen = 0;
    quint8 maximized = 0, fullScreen = 0;
    stream >> place.frame >> place.normal >> screen >> maximized >> fullScreen;
    if (major >= 2) {
        qint32 screenWidth = 0;
        // Read only to move the stream on to the geometry that follows it in later records.
        stream >> screenWidth;
    }
    if (major >= 3) stream >> place.geometry;
    else place.geometry = place.normal;
    // One check at the end is enough: a stream that runs short keeps its error status through the
    // later reads.
    if (stream.status() != QDataStream::Ok || !place.normal.isValid() || !place.geometry.isValid()) return std::nullopt;
    place.maximized = maximized != 0;
    place.fullScreen = fullScreen != 0;
    return place;
}

QRect fitted(const QRect& content, const QMargins& frame, const QRect& available, const QSize& minimum) {
    const auto [x, width] =
        fittedSpan(content.x(), content.width(), frame.left(), frame.right(), available.x(), available.width(), minimum.width());
    const auto [y, height] =
        fittedSpan(content.y(), content.height(), frame.top(), frame.bottom(), available.y(), available.height(), minimum.height());
    return QRect(x, y, width, height);
}

} // namespace quorvex::FrameFit
