#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

class ChildProcess;
class QGuiApplication;
class XvfbServer;

// Xvfb and this process's Qt connection to it, for the whole run of a test
// program; torn down by gtest before static destruction, Qt first. This
// process grabs the screen in device pixels: only the program under test may
// get a scale factor.
class XDisplayEnvironment : public ::testing::Environment {
public:
    XDisplayEnvironment(int width, int height);
    ~XDisplayEnvironment() override;

    void SetUp() override;
    void TearDown() override;

private:
    int width_;
    int height_;
    std::unique_ptr<XvfbServer> xvfb_;
    std::unique_ptr<QGuiApplication> application_;
};

QImage grabScreen();

// The whole screen once `area` holds ink and two grabs in a row agree; a null
// image when that does not happen within `limit`.
QImage waitForPaintedArea(const QRect& area, std::chrono::milliseconds limit);

// Waits for the window titled `title` to be mapped and its client area, at
// `clientArea` on screen, painted. The screen then, or a null image after a
// failure that names what the program said.
QImage waitForPaintedWindow(const ChildProcess& program, const std::string& title,
                            const QRect& clientArea);

// The whole screen once `area` differs from the same area of `before` and two
// grabs in a row agree; a null image when that does not happen within `limit`.
QImage waitForChangedArea(const QImage& before, const QRect& area, std::chrono::milliseconds limit);
