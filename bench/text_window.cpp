// The updater's window with nothing but its four labels, in the same font,
// captions and colours: the least a program that shows those texts can cost.
// Built three times: plain; with libcurl linked but never called
// (NUVEX_BENCH_LINK_CURL); and with libcurl initialised as a transfer does
// first (NUVEX_BENCH_INIT_CURL).
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include "ui/LabelStyle.h"

#if defined(NUVEX_BENCH_LINK_CURL) || defined(NUVEX_BENCH_INIT_CURL)
#include <curl/curl.h>
#endif

namespace {

QLabel* makeLabel(QWidget* parent, const QString& caption, const QColor& colour,
                  const QRect& geometry) {
    auto* label = new QLabel(caption, parent);
    styleLabel(label, colour);
    label->setGeometry(geometry);
    return label;
}

} // namespace

#ifdef NUVEX_BENCH_LINK_CURL
// A reference neither the compiler nor the linker may drop, so libcurl and its
// dependencies are loaded at start-up as in the updater, yet none of it runs.
extern void (*volatile keepCurlLinked)();
void (*volatile keepCurlLinked)() = curl_global_cleanup;
#endif

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Text Window"));
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::black);
    window.setPalette(palette);
    window.setGeometry(226, 233, 520, 245);

    const QColor orange(255, 128, 0);
    const QColor red(255, 0, 0);
    // The captions the updater shows at start in the bench's bot folder,
    // whose version.ver holds 6.7; the second line's caption stays hidden.
    makeLabel(&window, QStringLiteral("You are currently using Nuvex version...."), orange,
              QRect(112, 112, 193, 17));
    makeLabel(&window, QStringLiteral("6.7"), red, QRect(328, 112, 73, 17));
    makeLabel(&window, QStringLiteral("The most current version of Nuvex is....."), orange,
              QRect(112, 136, 193, 17))
        ->hide();
    makeLabel(&window, QString(), red, QRect(328, 136, 137, 17));

#ifdef NUVEX_BENCH_INIT_CURL
    curl_global_init(CURL_GLOBAL_DEFAULT);
#endif
    window.show();
    const int status = QApplication::exec();
#ifdef NUVEX_BENCH_INIT_CURL
    curl_global_cleanup();
#endif
    return status;
}
