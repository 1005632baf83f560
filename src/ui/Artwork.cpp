#include "ui/Artwork.h"

QString doubledArtworkName(const QString& bitmap) {
    const QString extension = QStringLiteral(".bmp");
    const QString base = bitmap.endsWith(extension) ? bitmap.chopped(extension.size()) : bitmap;
    return base + QStringLiteral("@2x.png");
}

QIcon programIcon() {
    QIcon icon(QStringLiteral(":/nuvex.ico"));
    for (int side : {16, 22, 24, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/nuvex-%1.png").arg(side), QSize(side, side));
    return icon;
}
