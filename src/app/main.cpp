#include <QApplication>

#include "ui/frmNuvex.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("nuvex-updater"));
    QApplication::setApplicationVersion(QStringLiteral("1.00"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/nuvex.ico")));

    frmNuvex window;
    window.show();
    return QApplication::exec();
}
