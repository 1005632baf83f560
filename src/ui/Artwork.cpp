#include "ui/Artwork.h"

#include <QFileInfo>
#include <QImageReader>

QPixmap artworkPixmap(const QString& file) {
    QImageReader reader(file, QFileInfo(file).suffix().toLatin1());
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

QString doubledArtworkName(const QString& bitmap) {
    const QString extension = QStringLiteral(".bmp");
    const QString base = bitmap.endsWith(extension) ? bitmap.chopped(extension.size()) : bitmap;
    return base + QStringLiteral("@2x.png");
}

QIcon programIcon() {
    // PNGs only, which Qt reads without an image plugin; the 32 x 32 one is
    // the 16-colour icon.
    QIcon icon;
    for (int side : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(artworkPixmap(QStringLiteral(":/nuvex-%1.png").arg(side)));
    return icon;
}
