// The least a Qt Widgets program can do to show a window like the updater's:
// the reference for start-up time and memory.
#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Baseline Window"));
    window.setGeometry(226, 233, 520, 245);
    window.show();
    return QApplication::exec();
}
