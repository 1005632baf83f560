// How long the Qt event loop goes unserved while Close waits on a slow
// download with the window's wait hook. A 1 ms timer ticks whenever the loop
// runs; the largest gap between ticks (and between the start or end of Close
// and the nearest tick) is the longest stall a window would suffer.
//
// usage: stall_probe PORT USER PASSWORD RUNS IDLE_MS   (downloads into this folder)
// Prints one line per run: "transfer <max gap ms>" and "idle <max gap ms>",
// the latter for the same loop left alone for IDLE_MS, as the noise floor.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include "transfer/InetTransfer.h"
#include "transfer/ServerVersionRetrieval.h"
#include "ui/TransferWait.h"

namespace {

using Clock = std::chrono::steady_clock;

class GapMeter {
public:
    void start() {
        last_ = Clock::now();
        largest_ = Clock::duration::zero();
        running_ = true;
    }
    void tick() {
        if (!running_)
            return;
        const Clock::time_point now = Clock::now();
        largest_ = std::max(largest_, now - last_);
        last_ = now;
    }
    double stopMs() {
        tick();
        running_ = false;
        return std::chrono::duration<double, std::milli>(largest_).count();
    }

private:
    Clock::time_point last_;
    Clock::duration largest_{};
    bool running_ = false;
};

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s PORT USER PASSWORD RUNS IDLE_MS\n", argv[0]);
        return 2;
    }
    UpdateSourceSettings settings;
    settings.host = "127.0.0.1";
    settings.port = std::stoi(argv[1]);
    settings.userName = argv[2];
    settings.password = argv[3];
    const int runs = std::stoi(argv[4]);
    const int idleMs = std::stoi(argv[5]);

    GapMeter meter;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&meter] { meter.tick(); });

    // Timer objects rather than QTimer::singleShot, whose functor overloads
    // clang-analyzer misreads as leaking.
    QTimer begin;
    begin.setSingleShot(true);
    int exitCode = 0;
    QObject::connect(&begin, &QTimer::timeout, [&] {
        ticker.start();
        for (int run = 0; run < runs && exitCode == 0; ++run) {
            InetTransfer transfer;
            transfer.setWaitHook(waitKeepingWindowsPainted);
            Status status = fetchServerVersionFile(transfer, settings);
            if (status) {
                meter.start();
                status = closeTransfer(transfer);
                const double gap = meter.stopMs();
                if (status)
                    std::printf("transfer %.3f\n", gap);
            }
            if (!status) {
                std::fprintf(stderr, "stall_probe: %s\n", status.reason().c_str());
                exitCode = 1;
                break;
            }

            // The same loop with nothing blocking it, for comparison.
            QEventLoop idle;
            QTimer end;
            end.setSingleShot(true);
            end.setTimerType(Qt::PreciseTimer);
            QObject::connect(&end, &QTimer::timeout, &idle, &QEventLoop::quit);
            end.start(idleMs);
            meter.start();
            idle.exec();
            std::printf("idle %.3f\n", meter.stopMs());
            std::fflush(stdout);
        }
        QApplication::exit(exitCode);
    });
    begin.start(0);
    return QApplication::exec();
}
