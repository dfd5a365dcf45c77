// qt-host: an HMI host around libvexolan as a Qt application builds one. The
// line is Qt's own serial port, driven by its signals and a timer on a
// thread of the driver's loop; a screen on a second thread reads the values
// out of the driver's image. It polls two screen variables of station 1 over
// Modbus RTU and reads a third once when its screen opens:
//
//   holding register 40001   (area 4, address text "0", 1 word), polled
//   input registers 30001-2  (area 3, address text "0", 2 words), polled
//   holding register 40011   (area 4, address text "20", 1 word), read once
//
// Usage: qt-host DEVICE [TRANSACTIONS]   (9600 8N1, 10 transactions)
// On stdout at the end, one line a variable; what the screen showed on the
// way, on stderr. Exit status: 0 when every value was read, 1 when not, 2
// for bad arguments or a line that cannot be used.
#include <vexolan/vexolan.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QThread>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "driver_loop.h"
#include "screen.h"

namespace {

std::atomic<Screen*> screenOfCallback{nullptr};

// Runs inside DataCom, on the loop's thread, while the driver holds the lock
// of its lists: calling an entry point that takes that lock again (a write,
// a read to queue, DataCom itself) would wait for ever. So the callback only
// signals the outcome, and the queued connection carries it to the screen's
// thread, which may call what it likes.
void OnOneShotRead(int /*callbackTag*/, int /*hostKey*/, int /*hostItem*/, int outcome) {
    Screen* screen = screenOfCallback.load();
    if (screen != nullptr) emit screen->oneShotFinished(outcome);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s DEVICE [TRANSACTIONS]\n", argv[0]);
        return 2;
    }
    char* end = nullptr;
    const long transactions = argc == 3 ? std::strtol(argv[2], &end, 10) : 10;
    if ((argc == 3 && *end != '\0') || transactions < 1 || transactions > 1000000) {
        std::fprintf(stderr, "%s: TRANSACTIONS must be a number from 1 to 1000000\n", argv[0]);
        return 2;
    }

    // The settings record stays the host's; the driver reads it on every call.
    ComInfo info{};
    info.blockSize = 32;
    info.stationNo = 1;
    info.retryLimit = 2;
    info.frameFormat = kVexolanModbusRtu;
    info.runMode = kVexolanWritesToPlc;
    SetComInfo(&info);
    RegistCallBackFuncIntf(&OnOneShotRead, 0);

    ScreenVar setpoint{QStringLiteral("hr 40001"), kVexolanHoldingRegisters, QStringLiteral("0"), 0,
                       1};
    ScreenVar inputs{QStringLiteral("ir 30001..30002"), kVexolanInputRegisters, QStringLiteral("0"),
                     0, 2};
    ScreenVar limit{QStringLiteral("hr 40011"), kVexolanHoldingRegisters, QStringLiteral("20"), 10,
                    1};
    QList<HostVar*> polled;
    HostVar hostVars[2] = {};
    const ScreenVar* pollVars[2] = {&setpoint, &inputs};
    for (int i = 0; i < 2; ++i) {
        hostVars[i].areaCode = static_cast<uint8_t>(pollVars[i]->areaCode);
        hostVars[i].station = 1;
        hostVars[i].addressText = pollVars[i]->addressText;
        hostVars[i].count = pollVars[i]->count;
        polled.append(&hostVars[i]);
    }
    ReCreatReadVarList(polled);

    // The screen's thread first: its one-shot read is queued before the
    // loop asks for its first frame.
    Screen screen({&setpoint, &inputs}, &limit);
    screenOfCallback = &screen;
    QThread screenThread;
    screen.moveToThread(&screenThread);
    screenThread.start();
    QMetaObject::invokeMethod(&screen, &Screen::start, Qt::BlockingQueuedConnection);

    DriverLoop loop(QString::fromLocal8Bit(argv[1]), static_cast<int>(transactions),
                    {&setpoint, &inputs});
    QThread loopThread;
    loop.moveToThread(&loopThread);
    QObject::connect(&loopThread, &QThread::started, &loop, &DriverLoop::start);
    QObject::connect(&loop, &DriverLoop::finished, &app,
                     [&app](bool lineWorked) { app.exit(lineWorked ? 0 : 2); });
    loopThread.start();
    const int lineStatus = app.exec();
    loopThread.quit();
    loopThread.wait();

    // The callback may still have posted an outcome: the screen's queue
    // holds it ahead of this call.
    bool known = false;
    QMetaObject::invokeMethod(&screen, &Screen::showFinal, Qt::BlockingQueuedConnection, &known);
    screenOfCallback = nullptr;
    screenThread.quit();
    screenThread.wait();
    SetComInfo(nullptr);
    if (lineStatus != 0) return lineStatus;
    return known ? 0 : 1;
}
