// The built program in a real X server: what a person would see and click.
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <unistd.h>

#include <QImage>

#include <gtest/gtest.h>

#include "X11Session.h"
#include "XScreen.h"
#include "support/BotFolder.h"
#include "support/BotWithServer.h"
#include "support/FtpServer.h"
#include "support/MappedFiles.h"
#include "support/RowName.h"
#include "support/TemporaryDirectory.h"

namespace {

using test_rows::PrintTo;

constexpr const char* caption = "Nuvex Battle Bot Update Checker";
// Where the client area opens on screen.
constexpr int windowLeft = 226;
constexpr int windowTop = 233;

const auto* const display = ::testing::AddGlobalTestEnvironment(new XDisplayEnvironment(1024, 768));

QImage waitForPaintedWindow(const ChildProcess& program) {
    return waitForPaintedWindow(program, caption, QRect(windowLeft, windowTop, 520, 245));
}

// Started as from a bare X session: what the caller's desktop asks of Qt (an
// input method, a platform theme, a style, its plugins) would load plugins
// of its own, and the window's are the ones in question.
ChildProcess::Options inBotFolder(const std::filesystem::path& bot) {
    ChildProcess::Options options;
    options.workingDirectory = bot;
    options.unsetEnvironment = {
        "QT_IM_MODULE",         "QT_IM_MODULES",       "XMODIFIERS",
        "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE",   "QT_PLUGIN_PATH",
        "XDG_CURRENT_DESKTOP",  "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
        "KDE_SESSION_VERSION",  "KDE_FULL_SESSION",    "GNOME_DESKTOP_SESSION_ID",
        "GTK_MODULES"};
    return options;
}

QImage artwork(const char* name) {
    return QImage(QString::fromUtf8(NUVEX_RESOURCES) + "/" + name)
        .convertToFormat(QImage::Format_RGB32);
}

// What one run of the program showed and told the X server once painted,
// then closed with its Exit picture. One run per test process.
struct Shot {
    QImage screen;
    std::string geometry;
    std::string identity;          // WM_CLASS and the title, as xprop shows them
    std::set<std::string> plugins; // Qt plugins in its memory once painted
    std::optional<int> exitStatus;
};

std::set<std::string> qtPluginsMappedBy(pid_t pid) {
    std::set<std::string> plugins;
    for (const std::string& file : filesMappedBy(pid)) {
        const auto at = file.find("/qt6/plugins/");
        if (at != std::string::npos)
            plugins.insert(file.substr(at + std::string_view("/qt6/plugins/").size()));
    }
    return plugins;
}

const Shot& layoutShot() {
    static std::optional<Shot> shot;
    if (shot)
        return *shot;
    shot.emplace();
    TemporaryDirectory bot;
    writeFile(bot.path() / "version.ver", "6.7\r\n");
    ChildProcess program(NUVEX_PROGRAM, inBotFolder(bot.path()));
    shot->screen = waitForPaintedWindow(program);
    shot->screen.save(QString::fromUtf8(NUVEX_SCREENSHOT_DIR) + "/x11-window.png");
    shot->plugins = qtPluginsMappedBy(program.pid());
    shot->identity = run("xprop -id $(xdotool search --onlyvisible --name '^" +
                         std::string(caption) + "$' | head -n 1) WM_CLASS _NET_WM_NAME");
    shot->geometry = run("xdotool search --onlyvisible --name '^" + std::string(caption) +
                         "$' getwindowgeometry");
    clickAt(windowLeft + 272 + 112, windowTop + 176 + 23); // imgExit
    shot->exitStatus = program.waitForExit(std::chrono::seconds(10));
    return *shot;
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

struct PictureRow {
    const char* file;
    QPoint at; // in the window
    bool border;
};

const PictureRow pictureRows[] = {
    {"imgTitle.bmp", {16, 8}, false},
    {"imgVersion.bmp", {64, 56}, false},
    {"imgCheck.bmp", {24, 176}, true},
    {"imgExit.bmp", {272, 176}, true},
};
const PictureRow borderedRows[] = {pictureRows[2], pictureRows[3]};

// Where the picture and its border lie in the window.
QRect areaOf(const PictureRow& row) {
    const int inset = row.border ? 2 : 0;
    return QRect(row.at, artwork(row.file).size() + QSize(2 * inset, 2 * inset));
}

// Rows print as their names in test listings; the name has no extension.
std::string pictureName(const PictureRow& row) {
    const std::string file = row.file;
    return file.substr(0, file.find('.'));
}

void PrintTo(const PictureRow& row, std::ostream* out) {
    *out << row.file;
}

class Picture : public ::testing::TestWithParam<PictureRow> {};

TEST_P(Picture, matchesItsArtworkPixelForPixel) {
    const PictureRow& row = GetParam();
    const Shot& shot = layoutShot();
    ASSERT_FALSE(shot.screen.isNull());
    const QImage bitmap = artwork(row.file);
    ASSERT_FALSE(bitmap.isNull());
    const int inset = row.border ? 2 : 0;
    EXPECT_EQ(mismatchedPixels(shot.screen, bitmap, row.at.x() + inset, row.at.y() + inset), 0);
}

INSTANTIATE_TEST_SUITE_P(WindowLayout, Picture, ::testing::ValuesIn(pictureRows),
                         [](const auto& info) { return pictureName(info.param); });

class Border : public ::testing::TestWithParam<PictureRow> {};

// A sunken edge: darker above and left than below and right.
TEST_P(Border, isSunken) {
    const Shot& shot = layoutShot();
    ASSERT_FALSE(shot.screen.isNull());
    const QRect box = areaOf(GetParam());
    const QPoint origin(windowLeft, windowTop);
    const QColor topLeft = shot.screen.pixelColor(origin + box.topLeft() + QPoint(10, 0));
    const QColor bottomRight = shot.screen.pixelColor(origin + box.bottomRight() - QPoint(10, 0));
    EXPECT_LT(topLeft.lightness(), bottomRight.lightness());
    EXPECT_NE(topLeft, QColor(Qt::black));
}

INSTANTIATE_TEST_SUITE_P(WindowLayout, Border, ::testing::ValuesIn(borderedRows),
                         [](const auto& info) { return pictureName(info.param); });

struct LabelRow {
    const char* name;
    QRect rect;
    enum class Ink { orange, red, none } ink;
};

const LabelRow labelRows[] = {
    {"lblCurrentVersionText", {112, 112, 193, 17}, LabelRow::Ink::orange},
    {"lblCurrentVersion", {328, 112, 73, 17}, LabelRow::Ink::red},
    {"lblNewVersionText", {112, 136, 193, 17}, LabelRow::Ink::none},
    {"lblNewVersion", {328, 136, 137, 17}, LabelRow::Ink::none},
};

class Label : public ::testing::TestWithParam<LabelRow> {};

TEST_P(Label, showsItsInkAndNoOther) {
    const LabelRow& label = GetParam();
    const Shot& shot = layoutShot();
    ASSERT_FALSE(shot.screen.isNull());
    int inked = 0;
    int offColour = 0;
    for (int y = label.rect.top(); y <= label.rect.bottom(); ++y) {
        for (int x = label.rect.left(); x <= label.rect.right(); ++x) {
            const QColor c = shot.screen.pixelColor(windowLeft + x, windowTop + y);
            if (c == QColor(Qt::black))
                continue;
            ++inked;
            // Antialiased text on black: the ink colour scaled down.
            const bool fits = label.ink == LabelRow::Ink::orange
                                  ? c.blue() == 0 && std::abs(c.red() - 2 * c.green()) <= 3
                              : label.ink == LabelRow::Ink::red ? c.green() == 0 && c.blue() == 0
                                                                : false;
            if (!fits)
                ++offColour;
        }
    }
    EXPECT_EQ(offColour, 0);
    EXPECT_EQ(inked > 0, label.ink != LabelRow::Ink::none);
}

INSTANTIATE_TEST_SUITE_P(WindowLayout, Label, ::testing::ValuesIn(labelRows), RowName());

// Everything else in the client area is the black background.
TEST(WindowLayout, nothingIsPaintedOutsideThePicturesAndLabels) {
    const Shot& shot = layoutShot();
    ASSERT_FALSE(shot.screen.isNull());
    std::vector<QRect> painted;
    for (const PictureRow& row : pictureRows)
        painted.push_back(areaOf(row));
    for (const LabelRow& label : labelRows)
        painted.push_back(label.rect);
    int strayPixels = 0;
    for (int y = 0; y < 245; ++y) {
        for (int x = 0; x < 520; ++x) {
            bool covered = false;
            for (const QRect& rect : painted)
                covered |= rect.contains(x, y);
            if (!covered &&
                shot.screen.pixelColor(windowLeft + x, windowTop + y) != QColor(Qt::black))
                ++strayPixels;
        }
    }
    EXPECT_EQ(strayPixels, 0);
}

// The window ends where its client area does, and Exit ends the program.
TEST(WindowLayout, sitsInItsPlaceAndExitEndsIt) {
    const Shot& shot = layoutShot();
    EXPECT_NE(shot.geometry.find("Position: 226,233"), std::string::npos) << shot.geometry;
    EXPECT_NE(shot.geometry.find("Geometry: 520x245"), std::string::npos) << shot.geometry;
    EXPECT_EQ(shot.exitStatus, 0);
}

// What the desktop knows the window by, whichever library holds it.
TEST(WindowIdentity, isTheProgramsNameAndTitle) {
    const Shot& shot = layoutShot();
    EXPECT_EQ(shot.identity, "WM_CLASS(STRING) = \"nuvex-updater\", \"nuvex-updater\"\n"
                             "_NET_WM_NAME(UTF8_STRING) = \"" +
                                 std::string(caption) + "\"");
}

// BMP and PNG are read by Qt itself: the window needs no image plugin, and
// loads none, nor anything but the X platform and its input context.
TEST(WindowIdentity, loadsNoImagePlugin) {
    const Shot& shot = layoutShot();
    EXPECT_EQ(shot.plugins, (std::set<std::string>{
                                "platforminputcontexts/libcomposeplatforminputcontextplugin.so",
                                "platforms/libqxcb.so"}));
}

TEST(RealWindow, wholeCheckThroughTheRealWindow) {
    const BotWithServer bot;
    const std::unique_ptr<ChildProcess> program = bot.start(NUVEX_PROGRAM);
    ASSERT_FALSE(waitForPaintedWindow(*program).isNull());
    clickAt(windowLeft + 24 + 112, windowTop + 176 + 23); // imgCheck

    const std::vector<std::string> titles =
        answerBoxesWith("Return", caption, std::chrono::seconds(5));
    EXPECT_EQ(titles,
              (std::vector<std::string>{"nuvex-updater", "nuvex-updater", "Newer Version!"}));
    EXPECT_EQ(listDirectory(bot.folder()), "nuvex-updater.ini version.ver");

    const QImage screen = grabScreen();
    screen.save(QString::fromUtf8(NUVEX_SCREENSHOT_DIR) + "/x11-after-check.png");
    clickAt(windowLeft + 272 + 112, windowTop + 176 + 23); // imgExit
    EXPECT_EQ(program->waitForExit(std::chrono::seconds(10)), 0);
}

// Once its check is done and its boxes are answered, the window holds no
// copy of the password it logged in with. Read as root, since the program
// is not dumpable.
TEST(RealWindow, keepsNoCopyOfThePasswordAfterTheCheck) {
    // Long enough that no other bytes of the process hold it by chance.
    const std::string password = "Tr4ce-" + std::to_string(::getpid()) + "-of-the-password";
    FtpServer::Options serverOptions;
    serverOptions.password = password;
    serverOptions.versionFiles = {{"nuvex", "6.8\r\n"}};
    const FtpServer server(serverOptions);
    const TemporaryDirectory bot;
    writeBotFolder(bot.path(), {.port = server.port(), .password = password});
    ChildProcess program(NUVEX_PROGRAM, inBotFolder(bot.path()));
    ASSERT_FALSE(waitForPaintedWindow(program).isNull());
    clickAt(windowLeft + 24 + 112, windowTop + 176 + 23); // imgCheck
    EXPECT_EQ(answerBoxesWith("Return", caption, std::chrono::seconds(5)).size(), 3U);

    const std::optional<std::size_t> copies = countInWritableMemory(program.pid(), password);
    clickAt(windowLeft + 272 + 112, windowTop + 176 + 23); // imgExit
    EXPECT_EQ(program.waitForExit(std::chrono::seconds(10)), 0);
    if (!copies)
        GTEST_SKIP() << "the window's memory cannot be read here: it is not dumpable, so only "
                        "root with CAP_SYS_PTRACE may read it";
    EXPECT_EQ(*copies, 0U) << "copies of the password in the window's memory";
}

} // namespace
