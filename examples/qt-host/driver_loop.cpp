#include "driver_loop.h"

#include <QtCore/QtGlobal>
#include <cstdio>
#include <utility>

namespace {

// The line: 9600 baud, 8 data bits, no parity, one stop bit (11 bits a
// character with start bit and some slack).
constexpr int kBaud = 9600;
constexpr qint64 kBitsPerCharacter = 11;
// 3.5 characters are 4 ms at 9600 baud; the PLC needs this silence to tell
// one request from the next.
constexpr qint64 kSilentIntervalMs = 5;
// From the end of the request to the first byte of the answer.
constexpr int kResponseTimeoutMs = 500;
// Silence that ends an answer. USB adapters hand bytes over in bursts up to
// 16 ms apart, so a shorter gap would cut good answers on them.
constexpr int kGapMs = 50;
// The pause when the driver has nothing to send.
constexpr int kPollIntervalMs = 10;
// No Modbus RTU frame is longer; more is not an answer.
constexpr int kLongestAnswer = 256;

qint64 WireMs(int bytes) {
    return (bytes * kBitsPerCharacter * 1000 + kBaud - 1) / kBaud;
}

bool IsCyclicBlock(const VarRecord& r) {
    return r.hostItem == -1;
}

}  // namespace

DriverLoop::DriverLoop(QString device, int transactions, std::vector<ScreenVar*> vars)
    : device_(std::move(device)),
      transactions_(transactions),
      vars_(std::move(vars)),
      port_(this),  // children move to the loop's thread with it
      timer_(this) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &DriverLoop::onTimeout);
    connect(&port_, &QSerialPort::readyRead, this, &DriverLoop::onReadyRead);
    connect(&port_, &QSerialPort::errorOccurred, this, &DriverLoop::onError);
}

void DriverLoop::start() {
    clock_.start();
    port_.setPortName(device_);  // a path, such as the simulated PLC's pty link, as it is
    port_.setBaudRate(kBaud);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    if (!port_.open(QIODevice::ReadWrite)) {
        std::fprintf(stderr, "qt-host: cannot open %s: %s\n", qPrintable(device_),
                     qPrintable(port_.errorString()));
        stop(false);
        return;
    }
    port_.clear();
    next();
}

void DriverLoop::next() {
    frame_ = ComCommunication();
    // After five writes or one-shot reads in a row the driver gives one empty
    // call to let the polling in, though more may wait: a second empty call
    // means there is nothing to send now.
    if (frame_ == nullptr) frame_ = ComCommunication();
    if (frame_ == nullptr) {  // ask again later
        phase_ = Phase::Idle;
        timer_.start(kPollIntervalMs);
        return;
    }
    // Every frame, a retry too, waits for the silent interval.
    phase_ = Phase::Silence;
    timer_.start(static_cast<int>(qMax<qint64>(0, quietAtMs_ - clock_.elapsed())));
}

void DriverLoop::send() {
    // Input that came before the request is not its answer.
    port_.clear(QSerialPort::Input);
    answer_.clear();
    const int length = qBound(0, frame_->length, frame_->bytes.size());
    if (port_.write(frame_->bytes.constData(), length) != length) {
        std::fprintf(stderr, "qt-host: write to %s failed: %s\n", qPrintable(device_),
                     qPrintable(port_.errorString()));
        stop(false);
        return;
    }
    // write() queues the bytes; the line is busy until the last has gone.
    const qint64 requestMs = WireMs(length);
    quietAtMs_ = clock_.elapsed() + requestMs + kSilentIntervalMs;
    if (frame_->responseLength == kVexolanNoResponse) {  // broadcast: nothing comes back
        endAnswer();
        return;
    }
    phase_ = Phase::Answer;
    timer_.start(static_cast<int>(requestMs + kResponseTimeoutMs));
}

void DriverLoop::onReadyRead() {
    const QByteArray bytes = port_.readAll();
    if (bytes.isEmpty()) return;
    quietAtMs_ = clock_.elapsed() + kSilentIntervalMs;
    switch (phase_) {
        case Phase::Answer:
            answer_.append(bytes);
            if ((frame_->responseLength > 0 && answer_.size() >= frame_->responseLength) ||
                answer_.size() >= kLongestAnswer) {
                endAnswer();
            } else {
                timer_.start(kGapMs);  // the answer ends when the line stays silent
            }
            break;
        case Phase::Silence:  // the line moved: the silence starts again
            timer_.start(static_cast<int>(kSilentIntervalMs));
            break;
        case Phase::Idle:
        case Phase::Guard:
        case Phase::Done:
            break;  // no request waits for these bytes: they are dropped
    }
}

void DriverLoop::onTimeout() {
    switch (phase_) {
        case Phase::Idle:
        case Phase::Guard:
            next();
            break;
        case Phase::Silence:
            send();
            break;
        case Phase::Answer:  // time-out, or the gap after the last byte
            endAnswer();
            break;
        case Phase::Done:
            break;
    }
}

// What arrived goes to the driver as it is: a short or broken answer is the
// driver's to judge, and nothing at all (a count of 0) is a time-out.
void DriverLoop::endAnswer() {
    timer_.stop();
    const bool whole = frame_->responseLength == kVexolanNoResponse ||
                       (frame_->responseLength > 0 && answer_.size() == frame_->responseLength);
    const VarRecord* result = DataCom(&answer_, answer_.size());
    frame_ = nullptr;  // no longer valid
    if (result->status != kVexolanRetry) {
        ++done_;
        noteResult(*result);
    }
    if (done_ >= transactions_) {
        stop(true);
        return;
    }
    if (whole) {
        next();
        return;
    }
    // An answer that did not come whole may still be on its way: what
    // arrives within one more time-out is dropped, so that it cannot pass
    // for the answer to the next request.
    phase_ = Phase::Guard;
    timer_.start(kResponseTimeoutMs);
}

// A screen variable is good once a cyclic block covering it was accepted,
// stale after that block is given up. Each variable here fits in one block.
void DriverLoop::noteResult(const VarRecord& result) {
    if (VexolanIsGivenUp(result.status)) {
        std::fprintf(stderr, "qt-host: area %d address %d: gave up, code %d\n", result.areaCode,
                     result.address, result.status);
    }
    if (!IsCyclicBlock(result)) return;
    const qint64 first = result.address;
    const qint64 end = first + result.count;
    for (ScreenVar* var : vars_) {
        if (var->areaCode != result.areaCode || var->word >= end || var->word + var->count <= first)
            continue;
        if (VexolanIsAccepted(result.status)) {
            var->quality = Quality::Good;
        } else if (var->quality == Quality::Good) {
            var->quality = Quality::Stale;
        }
    }
}

void DriverLoop::onError(QSerialPort::SerialPortError error) {
    if (error == QSerialPort::NoError || phase_ == Phase::Done) return;
    if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
        error == QSerialPort::WriteError) {
        std::fprintf(stderr, "qt-host: %s: %s\n", qPrintable(device_),
                     qPrintable(port_.errorString()));
        stop(false);
    }
}

void DriverLoop::stop(bool lineWorked) {
    phase_ = Phase::Done;
    timer_.stop();
    port_.close();
    emit finished(lineWorked);
}
