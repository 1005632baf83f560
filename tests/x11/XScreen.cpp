/*
 * Gives a test program a screen of its own and takes pictures of it through Qt. SetUp starts the
 * server and then connects Qt to it; the waiting functions grab the screen every 50 ms until the
 * watched area is as wanted and has stopped changing. They compare only that area but return the
 * whole screen, and a null image means that time ran out.
 */
#include "XScreen.h"

#include <cstdlib>
#include <thread>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include "X11Session.h"
#include "support/ChildProcess.h"

XDisplayEnvironment::XDisplayEnvironment(int width, int height)
    : width_(width)
    , height_(height) {}

// Defined here because the unique_ptr members need the complete types, which the header only
// declares.
XDisplayEnvironment::~XDisplayEnvironment() = default;

void XDisplayEnvironment::SetUp() {
    // Sets DISPLAY, so it must come before the QGuiApplication, which connects as it is
    // constructed.
    xvfb_ = std::make_unique<XvfbServer>(width_, height_);
    ::unsetenv("QT_SCALE_FACTOR");
    ::unsetenv("QT_SCREEN_SCALE_FACTORS");
    // Static because QGuiApplication keeps referring to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "x11_tests";
    static char* argv[] = {name, nullptr};
    application_ = std::make_unique<QGuiApplication>(argc, argv);
}

void XDisplayEnvironment::TearDown() {
    application_.reset();
    xvfb_.reset();
}

QImage grabScreen() {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
        QImage::Format_RGB32);
}

QImage waitForPaintedArea(const QRect& area, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    QImage previous;
    while (std::chrono::steady_clock::now() < deadline) {
        const QImage screen = grabScreen();
        const QImage painted = screen.copy(area);
        bool inked = false;
        for (int y = 0; y < painted.height() && !inked; ++y)
            for (int x = 0; x < painted.width() && !inked; ++x)
                inked = painted.pixel(x, y) != qRgb(0, 0, 0);
        // The first grab has no previous one to match, so at least two are needed. An area that is
        // black all over counts as not painted yet.
        if (inked && painted == previous)
            return screen;
        previous = painted;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

QImage waitForPaintedWindow(const ChildProcess& program, const std::string& title,
                            const QRect& clientArea) {
    // Looks for the window first, so that a program that never opened one is reported apart from
    // one that opened it but did not paint.
    if (!waitForWindow(title, std::chrono::seconds(20))) {
        ADD_FAILURE() << "the window never appeared; the program said: " << program.standardError();
        return {};
    }
    const QImage screen = waitForPaintedArea(clientArea, std::chrono::seconds(20));
    if (screen.isNull())
        ADD_FAILURE() << "the window was never painted";
    return screen;
}

QImage waitForChangedArea(const QImage& before, const QRect& area,
                          std::chrono::milliseconds limit) {
    const QImage unchanged = before.copy(area);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    QImage previous;
    while (std::chrono::steady_clock::now() < deadline) {
        const QImage screen = grabScreen();
        const QImage now = screen.copy(area);
        // Waiting for two equal grabs keeps a half-finished repaint from being returned.
        if (now != unchanged && now == previous)
            return screen;
        previous = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}
