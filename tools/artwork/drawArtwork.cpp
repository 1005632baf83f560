// Redraws the program's pictures: nuvex-artwork OUTPUT_DIR
// Run with QT_QPA_PLATFORM=offscreen; no display is needed.

#include <cstdio>

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QRegularExpression>

#include "BotIcon.h"
#include "GlowBanner.h"
#include "WindowsImageFiles.h"

namespace {

const QString fontFamily = QStringLiteral("DejaVu Sans");
const QString fontStyle = QStringLiteral("Bold");

void complain(const QString& message) {
    std::fprintf(stderr, "nuvex-artwork: %s\n", qPrintable(message));
}

// The lettering is only reproducible with the one font it was tuned for, so
// refuse to stand in another.
bool findFont(QFont& font) {
    if (!QFontDatabase::families().contains(fontFamily) ||
        !QFontDatabase::styles(fontFamily).contains(fontStyle)) {
        complain(QStringLiteral("font \"%1 %2\" is not installed (on Debian: fonts-dejavu-core)")
                     .arg(fontFamily, fontStyle));
        return false;
    }
    font = QFontDatabase::font(fontFamily, fontStyle, 12);
    font.setStyleStrategy(QFont::StyleStrategy(QFont::NoFontMerging | QFont::PreferOutline));
    const QFontInfo info(font);
    if (info.family() != fontFamily || info.styleName() != fontStyle) {
        complain(QStringLiteral("asked for \"%1 %2\" but got \"%3 %4\"")
                     .arg(fontFamily, fontStyle, info.family(), info.styleName()));
        return false;
    }
    return true;
}

// Reads back what was written: a 24-bit BMP of the intended size.
QString checkBmp(const QString& fileName, QSize size) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot reopen %1").arg(fileName);
    const QByteArray header = file.read(30);
    const auto u16 = [&](int at) {
        return static_cast<uchar>(header[at]) | static_cast<uchar>(header[at + 1]) << 8;
    };
    if (header.size() < 30 || !header.startsWith("BM") || u16(28) != 24)
        return QStringLiteral("%1 is not a 24-bit BMP").arg(fileName);
    if (QImage(fileName).size() != size)
        return QStringLiteral("%1 does not load as %2 x %3")
            .arg(fileName)
            .arg(size.width())
            .arg(size.height());
    return {};
}

QString writePng(QImage image, const QString& fileName) {
    // Fixed resolution, so the file does not depend on the screen.
    image.setDotsPerMeterX(2835);
    image.setDotsPerMeterY(2835);
    QImageWriter writer(fileName, "png");
    if (!writer.write(image))
        return QStringLiteral("cannot write %1: %2").arg(fileName, writer.errorString());
    return {};
}

// The window's own bitmap, and beside it the same banner drawn at twice the
// size for screens with two device pixels to the pixel. The program finds the
// second one by its name: NAME@2x.png next to NAME.bmp.
QString writeBanner(const QFont& font, const GlowBanner& banner, const QString& fileName) {
    QString error = writeBmp24(drawGlowBanner(font, banner), fileName);
    if (error.isEmpty())
        error = checkBmp(fileName, banner.size);
    if (!error.isEmpty())
        return error;
    QString doubled = fileName;
    doubled.replace(QRegularExpression(QStringLiteral("\\.bmp$")), QStringLiteral("@2x.png"));
    error = writePng(drawGlowBanner(font, banner, 2), doubled);
    if (error.isEmpty()) {
        const QImage written(doubled);
        if (written.size() != banner.size * 2 || written.hasAlphaChannel())
            error = QStringLiteral("%1 does not load as an opaque %2 x %3")
                        .arg(doubled)
                        .arg(banner.size.width() * 2)
                        .arg(banner.size.height() * 2);
    }
    return error;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: nuvex-artwork OUTPUT_DIR\n");
        return 2;
    }
    QFont font;
    if (!findFont(font))
        return 1;

    const QDir out(args[1]);
    if (!QDir().mkpath(out.path())) {
        complain(QStringLiteral("cannot create %1").arg(out.path()));
        return 1;
    }

    // Where a picture overlaps its neighbour in the window, its edge rows stay
    // black so neither draws over the other's lettering.
    const GlowBanner title{.text = QStringLiteral("Nuvex IRC Battle Bot"),
                           .size = {484, 50},
                           .glow = QColor(0, 104, 16),
                           .blackRowsBottom = 2};
    const GlowBanner version{.text = QStringLiteral("Update Checker - Version 1.00"),
                             .size = {351, 39},
                             .glow = QColor(0, 110, 110),
                             .blackRowsTop = 2};
    const GlowBanner check{
        .text = QStringLiteral("Check for Updates"), .size = {221, 43}, .glow = QColor(150, 0, 0)};
    const GlowBanner exit{.text = QStringLiteral("Exit Program"),
                          .size = {221, 43},
                          .glow = QColor(110, 62, 22),
                          .sizedLike = check.text};

    QStringList errors = {
        writeBanner(font, title, out.filePath(QStringLiteral("imgTitle.bmp"))),
        writeBanner(font, version, out.filePath(QStringLiteral("imgVersion.bmp"))),
        writeBanner(font, check, out.filePath(QStringLiteral("imgCheck.bmp"))),
        writeBanner(font, exit, out.filePath(QStringLiteral("imgExit.bmp"))),
        writeIco16(botIcon16(), out.filePath(QStringLiteral("nuvex.ico"))),
        // The icon exactly as the window shows it, for desktops that want PNG.
        writePng(QImage(out.filePath(QStringLiteral("nuvex.ico"))),
                 out.filePath(QStringLiteral("nuvex-32.png"))),
    };
    // The other sizes the icon theme has room for, drawn in full colour.
    for (int side : {16, 22, 24, 48, 64, 128, 256})
        errors.append(
            writePng(drawBotIcon(side), out.filePath(QStringLiteral("nuvex-%1.png").arg(side))));
    int status = 0;
    for (const QString& error : errors) {
        if (!error.isEmpty()) {
            complain(error);
            status = 1;
        }
    }
    return status;
}
