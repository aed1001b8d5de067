#pragma once

// The frames a virtual X server shows, read from the frame buffer it keeps in a file (Xvfb's
// -fbdir), by a thread of its own: a window that stands black while the program's main thread is
// busy is seen as the user sees it, without asking the program or the server anything.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QRect>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvex::testing {

class ScreenFrames {
public:
    // What one frame of a rectangle of the screen showed.
    struct Frame {
        double atMs = 0;   // since the watch began
        double black = 0;  // the share of black pixels
        int colours = 0;   // different colours seen, up to 8
    };

    // Maps the server's frame buffer, the file Xvfb_screen0 in folder; valid() tells whether it could.
    explicit ScreenFrames(const std::string& folder) {
        const int descriptor = ::open((folder + "/Xvfb_screen0").c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) return;
        struct stat status {};
        if (::fstat(descriptor, &status) == 0 && status.st_size > 100) {
            void* mapped = ::mmap(nullptr, size_t(status.st_size), PROT_READ, MAP_SHARED, descriptor, 0);
            if (mapped != MAP_FAILED) {
                base_ = static_cast<const uint8_t*>(mapped);
                size_ = size_t(status.st_size);
            }
        }
        ::close(descriptor);
        if (!base_) return;
        const auto field = [&](int index) {
            const uint8_t* at = base_ + 4 * index;
            return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
        };
        // The XWD header: its size, the screen's width and height, bytes per line, bits per pixel
        // and the colour map's entries, each 12 bytes, before the pixels.
        width_ = int(field(4));
        height_ = int(field(5));
        bitsPerPixel_ = int(field(11));
        lineBytes_ = field(12);
        pixels_ = size_t(field(0)) + size_t(field(19)) * 12;
        if (bitsPerPixel_ != 32 || pixels_ + size_t(lineBytes_) * size_t(height_) > size_) unmap();
    }
    ~ScreenFrames() {
        stop();
        unmap();
    }
    ScreenFrames(const ScreenFrames&) = delete;
    ScreenFrames& operator=(const ScreenFrames&) = delete;

    bool valid() const { return base_ != nullptr; }

    // The rectangle of the screen as it is now.
    QImage grab(QRect area) const {
        area &= QRect(0, 0, width_, height_);
        QImage image(area.size(), QImage::Format_RGB32);
        for (int y = 0; y < area.height(); ++y) {
            const auto* line = reinterpret_cast<const uint32_t*>(base_ + pixels_ + size_t(lineBytes_) * size_t(area.top() + y));
            auto* out = reinterpret_cast<uint32_t*>(image.scanLine(y));
            for (int x = 0; x < area.width(); ++x) out[x] = 0xff000000u | line[area.left() + x];
        }
        return image;
    }

    // Looks at the rectangle every few milliseconds until stop(), keeping what each frame showed
    // and the image of the worst one (the most black, then the fewest colours).
    void watch(QRect area) {
        stop();
        stopping_ = false;
        thread_ = std::thread([this, area] {
            const auto start = std::chrono::steady_clock::now();
            while (!stopping_) {
                const QImage image = grab(area);
                const Frame frame = measure(image, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (frames_.empty() || worse(frame, worst_)) {
                        worst_ = frame;
                        worstImage_ = image;
                    }
                    frames_.push_back(frame);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(4));
            }
        });
    }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::vector<Frame> frames() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    size_t frameCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.size();
    }
    QImage worstImage() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return worstImage_;
    }

    static Frame measure(const QImage& image, double atMs) {
        Frame frame{atMs, 0, 0};
        std::vector<QRgb> colours;
        long black = 0, total = 0;
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3) {
                const QRgb pixel = image.pixel(x, y);
                ++total;
                black += qRed(pixel) < 16 && qGreen(pixel) < 16 && qBlue(pixel) < 16;
                if (colours.size() < 8 && std::find(colours.begin(), colours.end(), pixel) == colours.end()) colours.push_back(pixel);
            }
        frame.black = total ? double(black) / double(total) : 0;
        frame.colours = int(colours.size());
        return frame;
    }

private:
    static bool worse(const Frame& a, const Frame& b) { return a.black > b.black || (a.black == b.black && a.colours < b.colours); }
    void unmap() {
        if (base_) ::munmap(const_cast<uint8_t*>(base_), size_);
        base_ = nullptr;
    }

    const uint8_t* base_ = nullptr;
    size_t size_ = 0;
    size_t pixels_ = 0;
    uint32_t lineBytes_ = 0;
    int width_ = 0, height_ = 0, bitsPerPixel_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{true};
    mutable std::mutex mutex_;
    std::vector<Frame> frames_;
    Frame worst_;
    QImage worstImage_;
};

} // namespace quorvex::testing
