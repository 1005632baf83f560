// The built program in a real X server: what a person would see and click.
#include <memory>
#include <sys/stat.h>
#include <thread>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <gtest/gtest.h>

#include "X11Session.h"
#include "support/FtpServer.h"
#include "support/TemporaryDirectory.h"

namespace {

constexpr const char* caption = "Nuvex Battle Bot Update Checker";
// Where the client area opens on screen.
constexpr int windowLeft = 226;
constexpr int windowTop = 233;

// Xvfb and this process's Qt connection to it, for the whole run; torn down
// by gtest before static destruction, Qt first.
class XDisplay : public ::testing::Environment {
public:
    void SetUp() override {
        xvfb_ = std::make_unique<XvfbServer>();
        static int argc = 1;
        static char name[] = "x11_tests";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QGuiApplication>(argc, argv);
    }
    void TearDown() override {
        application_.reset();
        xvfb_.reset();
    }

private:
    std::unique_ptr<XvfbServer> xvfb_;
    std::unique_ptr<QGuiApplication> application_;
};

const auto* const display = ::testing::AddGlobalTestEnvironment(new XDisplay);

class RealWindow : public ::testing::Test {
protected:
    static QImage grabScreen() {
        return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
            QImage::Format_RGB32);
    }

    // Waits for the window to be mapped and painted: its client area holds
    // ink and two grabs in a row agree.
    static void waitForMainWindow() {
        ASSERT_TRUE(waitForWindow(caption, std::chrono::seconds(20)))
            << "the window never appeared";
        const QRect client(windowLeft, windowTop, 520, 245);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        QImage previous;
        while (std::chrono::steady_clock::now() < deadline) {
            const QImage area = grabScreen().copy(client);
            bool inked = false;
            for (int y = 0; y < area.height() && !inked; ++y)
                for (int x = 0; x < area.width() && !inked; ++x)
                    inked = area.pixel(x, y) != qRgb(0, 0, 0);
            if (inked && area == previous)
                return;
            previous = area;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        FAIL() << "the window was never painted";
    }

    TemporaryDirectory bot_;
};

QImage artwork(const char* name) {
    return QImage(QString::fromUtf8(NUVEX_RESOURCES) + "/" + name)
        .convertToFormat(QImage::Format_RGB32);
}

// Every pixel of `picture` at (left, top) of the screen, relative to the window.
int mismatchedPixels(const QImage& screen, const QImage& picture, int left, int top) {
    int mismatches = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (screen.pixel(windowLeft + left + x, windowTop + top + y) != picture.pixel(x, y))
                ++mismatches;
        }
    }
    return mismatches;
}

struct LabelArea {
    const char* name;
    QRect rect;
    enum class Ink { orange, red, none } ink;
};

TEST_F(RealWindow, windowMatchesItsLayoutPixelForPixel) {
    writeFile(bot_.path() / "version.ver", "6.7\r\n");
    ChildProcess::Options options;
    options.workingDirectory = bot_.path();
    ChildProcess program(NUVEX_PROGRAM, options);
    waitForMainWindow();
    const QImage screen = grabScreen();
    screen.save(QString::fromUtf8(NUVEX_SCREENSHOT_DIR) + "/x11-window.png");

    struct Picture {
        const char* file;
        QPoint at;
        bool border;
    } pictures[] = {
        {"imgTitle.bmp", {16, 8}, false},
        {"imgVersion.bmp", {64, 56}, false},
        {"imgCheck.bmp", {24, 176}, true},
        {"imgExit.bmp", {272, 176}, true},
    };
    QImage expected(520, 245, QImage::Format_RGB32);
    expected.fill(Qt::black);
    std::vector<QRect> painted;
    for (const Picture& picture : pictures) {
        SCOPED_TRACE(picture.file);
        const QImage bitmap = artwork(picture.file);
        ASSERT_FALSE(bitmap.isNull());
        const int inset = picture.border ? 2 : 0;
        EXPECT_EQ(mismatchedPixels(screen, bitmap, picture.at.x() + inset, picture.at.y() + inset),
                  0);
        painted.push_back(QRect(picture.at, bitmap.size() + QSize(2 * inset, 2 * inset)));
        if (picture.border) {
            // A sunken edge: darker above and left than below and right.
            const QRect box = painted.back();
            const QPoint origin(windowLeft, windowTop);
            const QColor topLeft = screen.pixelColor(origin + box.topLeft() + QPoint(10, 0));
            const QColor bottomRight =
                screen.pixelColor(origin + box.bottomRight() - QPoint(10, 0));
            EXPECT_LT(topLeft.lightness(), bottomRight.lightness());
            EXPECT_NE(topLeft, QColor(Qt::black));
        }
    }

    const LabelArea labels[] = {
        {"lblCurrentVersionText", {112, 112, 193, 17}, LabelArea::Ink::orange},
        {"lblCurrentVersion", {328, 112, 73, 17}, LabelArea::Ink::red},
        {"lblNewVersionText", {112, 136, 193, 17}, LabelArea::Ink::none},
        {"lblNewVersion", {328, 136, 137, 17}, LabelArea::Ink::none},
    };
    for (const LabelArea& label : labels) {
        SCOPED_TRACE(label.name);
        int inked = 0;
        int offColour = 0;
        for (int y = label.rect.top(); y <= label.rect.bottom(); ++y) {
            for (int x = label.rect.left(); x <= label.rect.right(); ++x) {
                const QColor c = screen.pixelColor(windowLeft + x, windowTop + y);
                if (c == QColor(Qt::black))
                    continue;
                ++inked;
                // Antialiased text on black: the ink colour scaled down.
                const bool fits = label.ink == LabelArea::Ink::orange
                                      ? c.blue() == 0 && std::abs(c.red() - 2 * c.green()) <= 3
                                  : label.ink == LabelArea::Ink::red
                                      ? c.green() == 0 && c.blue() == 0
                                      : false;
                if (!fits)
                    ++offColour;
            }
        }
        EXPECT_EQ(offColour, 0);
        EXPECT_EQ(inked > 0, label.ink != LabelArea::Ink::none);
        painted.push_back(label.rect);
    }

    // Everything else in the client area is the black background, and the
    // window ends where its client area does.
    int strayPixels = 0;
    for (int y = 0; y < 245; ++y) {
        for (int x = 0; x < 520; ++x) {
            bool covered = false;
            for (const QRect& rect : painted)
                covered |= rect.contains(x, y);
            if (!covered && screen.pixelColor(windowLeft + x, windowTop + y) != QColor(Qt::black))
                ++strayPixels;
        }
    }
    EXPECT_EQ(strayPixels, 0);
    const std::string geometry = run("xdotool search --onlyvisible --name '^" +
                                     std::string(caption) + "$' getwindowgeometry");
    EXPECT_NE(geometry.find("Position: 226,233"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("Geometry: 520x245"), std::string::npos) << geometry;

    clickAt(windowLeft + 272 + 112, windowTop + 176 + 23); // imgExit
    EXPECT_EQ(program.waitForExit(std::chrono::seconds(10)), 0);
}

TEST_F(RealWindow, wholeCheckThroughTheRealWindow) {
    FtpServer::Options options;
    options.versionFiles["nuvex"] = "6.8\r\n";
    FtpServer server(options);
    writeFile(bot_.path() / "version.ver", "6.7\r\n");
    const std::filesystem::path settings = bot_.path() / "nuvex-updater.ini";
    writeFile(settings, "[UpdateSource]\nHost=127.0.0.1\nUserName=nuvex\nPassword=secret\nPort=" +
                            std::to_string(server.port()) + "\n");
    ::chmod(settings.c_str(), 0600);

    ChildProcess::Options programOptions;
    programOptions.workingDirectory = bot_.path();
    ChildProcess program(NUVEX_PROGRAM, programOptions);
    waitForMainWindow();
    clickAt(windowLeft + 24 + 112, windowTop + 176 + 23); // imgCheck

    std::vector<std::string> titles;
    while (titles.size() < 6) {
        std::optional<XWindow> box;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!box && std::chrono::steady_clock::now() < deadline) {
            for (const XWindow& window : visibleWindows()) {
                if (!window.title.empty() && window.title != caption)
                    box = window;
            }
            if (!box)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!box)
            break; // no further box
        titles.push_back(box->title);
        run("xdotool windowfocus --sync " + box->id + " key Return");
        for (int i = 0; i < 100 && !visibleWindows().empty(); ++i) {
            bool stillThere = false;
            for (const XWindow& window : visibleWindows())
                stillThere |= window.id == box->id;
            if (!stillThere)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    EXPECT_EQ(titles,
              (std::vector<std::string>{"nuvex-updater", "nuvex-updater", "Newer Version!"}));
    EXPECT_EQ(listDirectory(bot_.path()), "nuvex-updater.ini version.ver");

    const QImage screen = grabScreen();
    screen.save(QString::fromUtf8(NUVEX_SCREENSHOT_DIR) + "/x11-after-check.png");
    clickAt(windowLeft + 272 + 112, windowTop + 176 + 23); // imgExit
    EXPECT_EQ(program.waitForExit(std::chrono::seconds(10)), 0);
}

} // namespace
