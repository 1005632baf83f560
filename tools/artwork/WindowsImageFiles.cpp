/*
 * Serialises pictures into BMP and ICO byte layouts. Both writers assemble the complete file in a
 * QByteArray with the little-endian put helpers, then hand it to saveBytes, so nothing reaches the
 * disk until the bytes are complete. They share the 40-byte info header and the row padding rule,
 * and both store rows from the bottom up. Sizes and offsets are computed before the pixels are
 * appended, so the headers and the loops must change together. Failures come back as text, and an
 * empty string means success.
 */
#include "WindowsImageFiles.h"

#include <QByteArray>
#include <QSaveFile>

namespace {

constexpr std::uint32_t bmpFileHeaderSize = 14;
constexpr std::uint32_t bmpInfoHeaderSize = 40;
// 72 dpi; a fixed value keeps the files independent of the screen.
constexpr std::int32_t pixelsPerMetre = 2835;

// Shifting out the low byte first gives the same file whatever the byte order of the machine.
void putU16(QByteArray& out, std::uint16_t value) {
    out.append(static_cast<char>(value & 0xff));
    out.append(static_cast<char>((value >> 8) & 0xff));
}

void putU32(QByteArray& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.append(static_cast<char>((value >> shift) & 0xff));
}

// The cast keeps the two's complement bit pattern, so negative values would also be stored
// correctly.
void putS32(QByteArray& out, std::int32_t value) {
    putU32(out, static_cast<std::uint32_t>(value));
}

void putInfoHeader(QByteArray& out, std::int32_t width, std::int32_t height, std::uint16_t bits,
                   std::uint32_t imageSize, std::int32_t resolution) {
    putU32(out, bmpInfoHeaderSize);
    putS32(out, width);
    // A positive height declares the rows bottom-up, which is why the pixel loops count y
    // downwards.
    putS32(out, height);
    putU16(out, 1); // planes
    putU16(out, bits);
    putU32(out, 0); // BI_RGB
    putU32(out, imageSize);
    putS32(out, resolution);
    putS32(out, resolution);
    putU32(out, 0); // colours used: all that the bit count allows
    putU32(out, 0); // colours important: all
}

// Rounds a row up to whole 32-bit words. A 221-pixel row at 24 bits has 5304 bits: 5335 / 32 gives
// 166 words, so 664 bytes for 663 bytes of pixels.
constexpr std::uint32_t paddedRowBytes(std::uint32_t bits) {
    return (bits + 31) / 32 * 4;
}

// QSaveFile writes to a temporary file and replaces the target in commit(), so a failed or short
// write leaves an existing file as it was.
QString saveBytes(const QByteArray& bytes, const QString& fileName) {
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot open %1: %2").arg(fileName, file.errorString());
    if (file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("cannot write %1: %2").arg(fileName, file.errorString());
    return {};
}

} // namespace

QString writeBmp24(const QImage& image, const QString& fileName) {
    // The loops below rely on exactly three bytes per pixel, in the order red, green, blue.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    const auto width = static_cast<std::uint32_t>(rgb.width());
    const auto height = static_cast<std::uint32_t>(rgb.height());
    const std::uint32_t rowBytes = paddedRowBytes(width * 24);
    const std::uint32_t imageSize = rowBytes * height;
    const std::uint32_t dataOffset = bmpFileHeaderSize + bmpInfoHeaderSize;

    QByteArray out;
    out.reserve(static_cast<qsizetype>(dataOffset + imageSize));
    out.append("BM");
    putU32(out, dataOffset + imageSize);
    putU32(out, 0); // reserved
    putU32(out, dataOffset);
    putInfoHeader(out, rgb.width(), rgb.height(), 24, imageSize, pixelsPerMetre);

    for (int y = rgb.height() - 1; y >= 0; --y) {
        const uchar* line = rgb.constScanLine(y);
        for (std::uint32_t x = 0; x < width; ++x) {
            // BMP wants blue first, so the three bytes go out reversed.
            out.append(static_cast<char>(line[x * 3 + 2]));
            out.append(static_cast<char>(line[x * 3 + 1]));
            out.append(static_cast<char>(line[x * 3]));
        }
        for (std::uint32_t pad = width * 3; pad < rowBytes; ++pad)
            out.append('\0');
    }
    return saveBytes(out, fileName);
}

QString writeIco16(const Icon16& icon, const QString& fileName) {
    constexpr std::uint32_t side = Icon16::side;
    static_assert(side == 32, "mask rows are packed into one 32-bit word");
    constexpr std::uint32_t colourRowBytes = paddedRowBytes(side * 4);
    constexpr std::uint32_t maskRowBytes = paddedRowBytes(side);
    constexpr std::uint32_t paletteBytes = 16 * 4;
    // For 32 x 32 this is 40 + 64 + (16 + 4) * 32 = 744 bytes; with the 22 directory bytes the
    // file has 766.
    constexpr std::uint32_t imageBytes =
        bmpInfoHeaderSize + paletteBytes + (colourRowBytes + maskRowBytes) * side;
    constexpr std::uint32_t directoryBytes = 6 + 16;

    QByteArray out;
    // ICONDIR
    putU16(out, 0);
    putU16(out, 1); // icon, not cursor
    putU16(out, 1); // one image
    // ICONDIRENTRY
    out.append(static_cast<char>(side));
    out.append(static_cast<char>(side));
    out.append(static_cast<char>(16)); // colours
    out.append('\0');
    putU16(out, 1); // planes
    putU16(out, 4); // bits per pixel
    putU32(out, imageBytes);
    // Offset from the start of the file; the image follows the directory directly.
    putU32(out, directoryBytes);

    // The height counts the colour rows and the mask rows together.
    putInfoHeader(out, side, side * 2, 4, (colourRowBytes + maskRowBytes) * side, 0);
    // Palette entries are four bytes: blue, green, red and an unused zero.
    for (QRgb colour : icon.palette) {
        out.append(static_cast<char>(qBlue(colour)));
        out.append(static_cast<char>(qGreen(colour)));
        out.append(static_cast<char>(qRed(colour)));
        out.append('\0');
    }

    for (int y = side - 1; y >= 0; --y) {
        for (std::uint32_t x = 0; x < side; x += 2) {
            const std::uint32_t at = static_cast<std::uint32_t>(y) * side + x;
            // Two pixels share a byte, the left one in the high half: indices 3 and 10 give 0x3a.
            // Masking keeps a too-large index from spilling into its neighbour.
            out.append(
                static_cast<char>((icon.pixels[at] & 0x0f) << 4 | (icon.pixels[at + 1] & 0x0f)));
        }
        for (std::uint32_t pad = side / 2; pad < colourRowBytes; ++pad)
            out.append('\0');
    }
    // The mask follows the colour rows as one bit per pixel, set where the picture is see-through.
    for (int y = side - 1; y >= 0; --y) {
        std::uint32_t bits = 0;
        for (std::uint32_t x = 0; x < side; ++x) {
            if (icon.transparent[static_cast<std::uint32_t>(y) * side + x])
                bits |= 0x80000000u >> x;
        }
        // Most significant bit is the leftmost pixel.
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(static_cast<char>((bits >> shift) & 0xff));
        for (std::uint32_t pad = side / 8; pad < maskRowBytes; ++pad)
            out.append('\0');
    }

    // Catches a layout change that no longer matches the sizes already written into the headers,
    // before any file is touched.
    if (static_cast<std::uint32_t>(out.size()) != directoryBytes + imageBytes)
        return QStringLiteral("internal error: icon is %1 bytes").arg(out.size());
    return saveBytes(out, fileName);
}
