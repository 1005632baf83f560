// The built program on a screen with two device pixels to the pixel
// (QT_SCALE_FACTOR=2), beside the same program at ratio 1 for reference.
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include <QImage>

#include <gtest/gtest.h>

#include "X11Session.h"
#include "XScreen.h"
#include "support/RowName.h"
#include "support/TemporaryDirectory.h"

namespace {

using test_rows::PrintTo;

constexpr const char* caption = "Nuvex Battle Bot Update Checker";
// Where the client area opens, in the window's own pixels.
constexpr QPoint windowAt(226, 233);
constexpr QSize windowSize(520, 245);

// Room for the window at ratio 2: 452 + 1040 device pixels across.
const auto* const display =
    ::testing::AddGlobalTestEnvironment(new XDisplayEnvironment(2048, 1536));

// What one run of the program showed and told the X server.
struct Shot {
    QImage screen;
    std::string geometry;
    std::string icon; // _NET_WM_ICON as numbers
    std::optional<int> exitStatus;
};

// The program started at `ratio`, photographed once painted, then closed with
// its Exit picture. One run per ratio and test process.
const Shot& shotAt(int ratio) {
    static std::map<int, Shot> shots;
    if (const auto found = shots.find(ratio); found != shots.end())
        return found->second;
    Shot& shot = shots[ratio];

    TemporaryDirectory bot;
    writeFile(bot.path() / "version.ver", "6.7\r\n");
    ChildProcess::Options options;
    options.workingDirectory = bot.path();
    options.setEnvironment = {{"QT_SCALE_FACTOR", std::to_string(ratio)}};
    ChildProcess program(NUVEX_PROGRAM, options);
    const std::optional<XWindow> window = waitForWindow(caption, std::chrono::seconds(20));
    if (!window) {
        ADD_FAILURE() << "the window never appeared at ratio " << ratio
                      << "; the program said: " << program.standardError();
        return shot;
    }
    shot.screen =
        waitForPaintedArea(QRect(windowAt * ratio, windowSize * ratio), std::chrono::seconds(10));
    if (shot.screen.isNull())
        ADD_FAILURE() << "the window was never painted at ratio " << ratio;
    else
        shot.screen.save(QString::fromUtf8(NUVEX_SCREENSHOT_DIR) +
                         QStringLiteral("/x11-window-%1x.png").arg(ratio));
    shot.geometry = run("xdotool getwindowgeometry " + window->id);
    // The icon comes a moment after the first paint.
    const auto iconDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        shot.icon = run("xprop -len 1000000 -id " + window->id +
                        " -notype -f _NET_WM_ICON 32c _NET_WM_ICON");
    } while (shot.icon.find("not found") != std::string::npos &&
             std::chrono::steady_clock::now() < iconDeadline);
    // The Exit picture, where it is in device pixels.
    clickAt((windowAt.x() + 272 + 112) * ratio, (windowAt.y() + 176 + 23) * ratio);
    shot.exitStatus = program.waitForExit(std::chrono::seconds(10));
    return shot;
}

QImage artwork(const QString& name) {
    return QImage(QString::fromUtf8(NUVEX_RESOURCES) + "/" + name)
        .convertToFormat(QImage::Format_RGB32);
}

struct PictureRow {
    const char* name;
    QPoint at; // in the window's own pixels
    bool border;
};

const PictureRow pictureRows[] = {
    {"imgTitle", {16, 8}, false},
    {"imgVersion", {64, 56}, false},
    {"imgCheck", {24, 176}, true},
    {"imgExit", {272, 176}, true},
};

TEST(HiDpiWindow, windowIsTwiceItsSizeInDevicePixelsAndExitStillWorks) {
    const Shot& shot = shotAt(2);
    EXPECT_NE(shot.geometry.find("Position: 452,466"), std::string::npos) << shot.geometry;
    EXPECT_NE(shot.geometry.find("Geometry: 1040x490"), std::string::npos) << shot.geometry;
    EXPECT_EQ(shot.exitStatus, 0);
}

class HiDpiPicture : public ::testing::TestWithParam<PictureRow> {};

TEST_P(HiDpiPicture, showsItsDoubledArtworkPixelForPixel) {
    const PictureRow& row = GetParam();
    const QImage doubled = artwork(QString::fromUtf8(row.name) + "@2x.png");
    const QImage bitmap = artwork(QString::fromUtf8(row.name) + ".bmp");
    ASSERT_EQ(doubled.size(), bitmap.size() * 2);
    // Otherwise an enlarged bitmap would pass for the doubled artwork.
    ASSERT_NE(doubled, bitmap.scaled(bitmap.size() * 2));

    const Shot& shot = shotAt(2);
    ASSERT_FALSE(shot.screen.isNull());
    const int inset = row.border ? 2 : 0;
    const QPoint origin = (windowAt + row.at + QPoint(inset, inset)) * 2;
    int mismatches = 0;
    for (int y = 0; y < doubled.height(); ++y) {
        for (int x = 0; x < doubled.width(); ++x) {
            if (shot.screen.pixel(origin.x() + x, origin.y() + y) != doubled.pixel(x, y))
                ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(AllPictures, HiDpiPicture, ::testing::ValuesIn(pictureRows), RowName());

class HiDpiBorder : public ::testing::TestWithParam<PictureRow> {};

// Every pixel of the ratio-1 edge becomes a square of 2 x 2: four device
// pixels wide, the same colours in the same places.
TEST_P(HiDpiBorder, isTheRatioOneEdgeTwiceAsWide) {
    const PictureRow& row = GetParam();
    const QSize box = artwork(QString::fromUtf8(row.name) + ".bmp").size() + QSize(4, 4);
    const Shot& one = shotAt(1);
    const Shot& two = shotAt(2);
    ASSERT_FALSE(one.screen.isNull());
    ASSERT_FALSE(two.screen.isNull());
    const QPoint at1 = windowAt + row.at;
    const QPoint at2 = at1 * 2;
    const QRect inside2(QPoint(4, 4), (box - QSize(4, 4)) * 2);
    int mismatches = 0;
    for (int y = 0; y < box.height() * 2; ++y) {
        for (int x = 0; x < box.width() * 2; ++x) {
            if (inside2.contains(x, y))
                continue;
            if (two.screen.pixel(at2.x() + x, at2.y() + y) !=
                one.screen.pixel(at1.x() + x / 2, at1.y() + y / 2))
                ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);
    // And it is an edge: not the black of the window around it.
    EXPECT_NE(two.screen.pixel(at2.x() + 20, at2.y() + 3), qRgb(0, 0, 0));
    EXPECT_NE(two.screen.pixel(at2.x() + 20, at2.y() + box.height() * 2 - 4), qRgb(0, 0, 0));
}

const PictureRow borderedRows[] = {pictureRows[2], pictureRows[3]};
INSTANTIATE_TEST_SUITE_P(BorderedPictures, HiDpiBorder, ::testing::ValuesIn(borderedRows),
                         RowName());

TEST(HiDpiWindow, nothingIsPaintedOutsideThePicturesAndLabels) {
    const Shot& shot = shotAt(2);
    ASSERT_FALSE(shot.screen.isNull());
    std::vector<QRect> painted;
    for (const PictureRow& row : pictureRows) {
        const QSize border = row.border ? QSize(4, 4) : QSize(0, 0);
        const QSize size = artwork(QString::fromUtf8(row.name) + ".bmp").size() + border;
        painted.push_back(QRect(row.at * 2, size * 2));
    }
    for (const QRect& label : {QRect(112, 112, 193, 17), QRect(328, 112, 73, 17),
                               QRect(112, 136, 193, 17), QRect(328, 136, 137, 17)})
        painted.push_back(QRect(label.topLeft() * 2, label.size() * 2));
    int strayPixels = 0;
    QPoint firstStray;
    for (int y = 0; y < windowSize.height() * 2; ++y) {
        for (int x = 0; x < windowSize.width() * 2; ++x) {
            bool covered = false;
            for (const QRect& rect : painted)
                covered |= rect.contains(x, y);
            if (!covered &&
                shot.screen.pixel(windowAt.x() * 2 + x, windowAt.y() * 2 + y) != qRgb(0, 0, 0) &&
                strayPixels++ == 0)
                firstStray = QPoint(x, y);
        }
    }
    EXPECT_EQ(strayPixels, 0) << "first at " << firstStray.x() << "," << firstStray.y();
}

// _NET_WM_ICON: width, height, then that many ARGB pixels, per size.
std::map<int, std::vector<std::uint32_t>> iconsOf(const std::string& property) {
    std::map<int, std::vector<std::uint32_t>> icons;
    const auto equals = property.find('=');
    if (equals == std::string::npos)
        return icons;
    std::istringstream numbers(property.substr(equals + 1));
    std::vector<std::uint32_t> values;
    for (std::string number; std::getline(numbers, number, ',');)
        values.push_back(static_cast<std::uint32_t>(std::stoul(number)));
    for (std::size_t at = 0; at + 2 <= values.size();) {
        const std::size_t width = values[at];
        const std::size_t count = width * values[at + 1];
        if (values[at + 1] != width || at + 2 + count > values.size())
            break;
        icons[static_cast<int>(width)].assign(values.begin() + at + 2,
                                              values.begin() + at + 2 + count);
        at += 2 + count;
    }
    return icons;
}

// Where the icon is opaque its pixels are exact; its soft edges pass through
// premultiplied alpha on the way to the X server and only their alpha is.
int mismatchesWith(const std::vector<std::uint32_t>& icon, const QString& file) {
    const QImage image = QImage(QString::fromUtf8(NUVEX_RESOURCES) + "/" + file)
                             .convertToFormat(QImage::Format_ARGB32);
    if (icon.size() != static_cast<std::size_t>(image.width() * image.height()))
        return -1;
    int mismatches = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb expected = image.pixel(x, y);
            const QRgb shown = icon[static_cast<std::size_t>(y * image.width() + x)];
            if (qAlpha(expected) == 255 ? shown != expected : qAlpha(shown) != qAlpha(expected))
                ++mismatches;
        }
    }
    return mismatches;
}

// What the desktop gets for its task bar and switcher at ratio 1: every size,
// and at 32 x 32 the 16-colour icon itself rather than a redrawing.
TEST(WindowIcon, comesInEverySizeWithTheSixteenColourOneAt32) {
    const std::map<int, std::vector<std::uint32_t>> icons = iconsOf(shotAt(1).icon);
    std::set<int> sizes;
    for (const auto& [side, pixels] : icons)
        sizes.insert(side);
    EXPECT_EQ(sizes, (std::set<int>{16, 22, 24, 32, 48, 64, 128, 256}));
    ASSERT_TRUE(icons.contains(32));
    EXPECT_EQ(mismatchesWith(icons.at(32), QStringLiteral("nuvex.ico")), 0);
    ASSERT_TRUE(icons.contains(256));
    EXPECT_EQ(mismatchesWith(icons.at(256), QStringLiteral("nuvex-256.png")), 0);
}

} // namespace
