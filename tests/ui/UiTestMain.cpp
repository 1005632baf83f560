#include <QApplication>

#include <gtest/gtest.h>

// Widget tests need one QApplication for the whole run. They draw offscreen
// unless told otherwise, also when ctest lists them at build time.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("nuvex-updater"));
    return RUN_ALL_TESTS();
}
