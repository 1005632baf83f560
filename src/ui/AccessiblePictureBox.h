#pragma once

class QAccessibleInterface;
class QObject;
class QString;

// Qt's accessibility factory for PictureBox: a picture made a button reads as
// a push button with a Press action, any other as an image; both go by their
// accessible names.
QAccessibleInterface* accessiblePictureBox(const QString& className, QObject* object);
