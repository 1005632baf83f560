#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

// The window's pictures and icon as compiled into the program. Each bitmap
// NAME.bmp has a copy drawn at twice the size, NAME@2x.png; the icon comes at
// every size the desktop's icon theme has room for.

// A picture read by the format its name ends in, with Qt's own readers
// (BMP, PNG): left to find the format itself, Qt would load every image
// plugin to ask each whether it reads the file.
QPixmap artworkPixmap(const QString& file);

// ":/imgTitle.bmp" gives ":/imgTitle@2x.png".
QString doubledArtworkName(const QString& bitmap);

// The 16-colour 32 x 32 icon, with the other sizes drawn in full colour, all
// from the PNGs.
QIcon programIcon();
