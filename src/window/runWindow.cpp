#include "window/runWindow.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>

#include "core/TerminalText.h"
#include "ui/frmNuvex.h"
#include "window/NoDisplayReason.h"
#include "window/PlatformStartGuard.h"
#include "window/QtThreadsAtExit.h"

namespace {

// Long enough for a display forwarded over a slow link, short enough that a
// silent one does not look like a hang.
constexpr std::chrono::seconds platformStartLimit{10};

std::string_view environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string_view() : std::string_view(value);
}

// Looked for only once the start failed: Qt looks in the folder that
// QT_QPA_PLATFORM_PLUGIN_PATH names first, then in its own.
bool hasWaylandPlugin() {
    const QStringList folders{qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH"),
                              QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                                  QStringLiteral("/platforms")};
    for (const QString& folder : folders) {
        if (!folder.isEmpty() &&
            !QDir(folder).entryList({QStringLiteral("libqwayland*")}, QDir::Files).isEmpty())
            return true;
    }
    return false;
}

int runApplication(int argc, char** argv) {
    awaitQtThreadsAtExit();
    const auto reason = [](bool waylandPlugin) {
        return noDisplayReason(environmentValue("QT_QPA_PLATFORM"), environmentValue("DISPLAY"),
                               environmentValue("WAYLAND_DISPLAY"), waylandPlugin);
    };
    std::optional<PlatformStartGuard> guard(std::in_place, reason(true), platformStartLimit,
                                            [&] { return reason(hasWaylandPlugin()); });
    QApplication application(argc, argv);
    guard.reset();
    QApplication::setApplicationName(QStringLiteral("nuvex-updater"));
    QApplication::setApplicationVersion(QStringLiteral("1.00"));
    // The installed desktop entry gives the window its icon under Wayland.
    QApplication::setDesktopFileName(QStringLiteral("nuvex-updater"));

    frmNuvex window;
    window.show();
    return QApplication::exec();
}

} // namespace

int runWindow(int argc, char** argv) {
    try {
        return runApplication(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "nuvex-updater: the window failed: " << terminalLine(error.what()) << '\n';
        return 1;
    }
}
