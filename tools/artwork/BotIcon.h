#pragma once

#include <QImage>

#include "WindowsImageFiles.h"

// The program's icon: a robot head with an "update available" arrow badge.

// The design drawn at `side` x `side` pixels, with alpha.
QImage drawBotIcon(int side);

// The 32 x 32 rendering reduced to the icon's own 16 colours and a mask.
Icon16 botIcon16();
