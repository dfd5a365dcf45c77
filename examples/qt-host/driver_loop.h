// The driver's loop of qt-host, event-driven on its own thread: the line is
// a QSerialPort, its bytes come with readyRead, and one single-shot QTimer
// times whichever wait the loop is in (the pause when the driver has nothing
// to send, the silent interval before a frame, the time-out and the gap that
// end an answer, the guard after an answer that did not come whole).
// ComCommunication and DataCom are called from this thread only.
#ifndef QT_HOST_DRIVER_LOOP_H
#define QT_HOST_DRIVER_LOOP_H

#include <vexolan/vexolan.h>

#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QTimer>
#include <QtSerialPort/QSerialPort>
#include <vector>

#include "screen.h"

class DriverLoop : public QObject {
    Q_OBJECT
  public:
    DriverLoop(QString device, int transactions, std::vector<ScreenVar*> vars);

    // Opens the line and asks the driver for its first frame; on the loop's
    // thread (connected to QThread::started).
    void start();

  signals:
    // The loop has ended and closed the line: after the transactions asked
    // for (true), or because the line could not be used (false).
    void finished(bool lineWorked);

  private:
    enum class Phase { Idle, Silence, Answer, Guard, Done };

    void next();
    void send();
    void endAnswer();
    void onReadyRead();
    void onTimeout();
    void onError(QSerialPort::SerialPortError error);
    void noteResult(const VarRecord& result);
    void stop(bool lineWorked);

    QString device_;
    int transactions_;
    int done_ = 0;
    std::vector<ScreenVar*> vars_;
    QSerialPort port_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 quietAtMs_ = 0;  // on clock_: when the silent interval since the line moved ends
    Phase phase_ = Phase::Idle;
    ComFrame* frame_ = nullptr;  // the driver's; valid until the next DataCom
    QByteArray answer_;
};

#endif  // QT_HOST_DRIVER_LOOP_H
