#pragma once

#include <array>
#include <cstdint>

#include <QImage>
#include <QString>

// Writers for the two Windows formats the program ships. Qt can write BMP, but
// whether it picks 24 or 32 bits is its business; these byte layouts are ours.

// Uncompressed 24-bit BMP (BI_RGB), rows bottom-up and padded to 4 bytes.
// Returns an empty string on success, else what went wrong.
QString writeBmp24(const QImage& image, const QString& fileName);

struct Icon16 {
    static constexpr int side = 32;
    std::array<QRgb, 16> palette{};
    // Palette index per pixel, row 0 at the top.
    std::array<std::uint8_t, side * side> pixels{};
    // True where the pixel is see-through.
    std::array<bool, side * side> transparent{};
};

// ICO holding the one 32 x 32, 4 bits per pixel image, with its AND mask.
QString writeIco16(const Icon16& icon, const QString& fileName);
