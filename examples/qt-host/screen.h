// The screen side of qt-host: the variables a screen shows, their quality as
// the driver's thread last judged it, and the screen object that reads their
// values out of the driver's image on a thread of its own.
#ifndef QT_HOST_SCREEN_H
#define QT_HOST_SCREEN_H

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QTimer>
#include <atomic>
#include <vector>

// What the screen may say of a variable: a value is shown only once the PLC
// has answered for it.
enum class Quality { NeverRead, Good, Stale };

// One variable of a word area, as the screen names it and the driver finds it.
struct ScreenVar {
    QString name;         // "hr 40001"
    int areaCode;         // VexolanArea
    QString addressText;  // even byte number: word = byte / 2
    int word;             // the word the address text names
    int count;            // words
    // Written by the driver's thread after each result, read by the screen.
    std::atomic<Quality> quality{Quality::NeverRead};
};

class Screen : public QObject {
    Q_OBJECT
  public:
    Screen(std::vector<ScreenVar*> vars, ScreenVar* oneShot);

    // On the screen's thread: queues the one-shot read and starts the refresh.
    void start();
    // On the screen's thread: the outcome of the one-shot read.
    void oneShotRead(int outcome);
    // On the screen's thread, after the driver's loop has ended: stops the
    // refresh and prints the last values on stdout. True when every value
    // was known.
    bool showFinal();

  signals:
    // Emitted by the one-shot read callback on the driver's thread; queued
    // to oneShotRead on the screen's.
    void oneShotFinished(int outcome);

  private:
    void refresh();
    static QString Line(const ScreenVar& var);

    std::vector<ScreenVar*> vars_;
    ScreenVar* oneShot_;
    QTimer refreshTimer_;
    std::vector<QString> shown_;
};

#endif  // QT_HOST_SCREEN_H
