#include "screen.h"

#include <vexolan/vexolan.h>

#include <QtCore/QByteArray>
#include <cstdio>
#include <utility>

namespace {
constexpr int kRefreshMs = 100;
// Names the one-shot read in the driver's records and its callback.
constexpr int kOneShotKey = 7;
constexpr int kOneShotItem = 1;
}  // namespace

Screen::Screen(std::vector<ScreenVar*> vars, ScreenVar* oneShot)
    : vars_(std::move(vars)), oneShot_(oneShot), refreshTimer_(this), shown_(vars_.size()) {
    connect(&refreshTimer_, &QTimer::timeout, this, &Screen::refresh);
    connect(this, &Screen::oneShotFinished, this, &Screen::oneShotRead, Qt::QueuedConnection);
}

void Screen::start() {
    // A screen that opens reads its value once, ahead of the polling. The
    // driver copies the record; its outcome comes through the callback.
    VarRecord read;
    read.hostKey = kOneShotKey;
    read.hostItem = kOneShotItem;
    read.accessKind = kVexolanRead;
    read.areaCode = oneShot_->areaCode;
    read.addressText = oneShot_->addressText;
    read.station = 1;
    read.count = oneShot_->count;
    if (AddListOnceReadVar(&read, kVexolanQueueNormal) == 0) {
        std::fprintf(stderr, "qt-host: the one-shot read of %s was refused\n",
                     qPrintable(oneShot_->name));
    }
    refreshTimer_.start(kRefreshMs);
}

void Screen::oneShotRead(int outcome) {
    if (outcome == kVexolanReadDone) {
        oneShot_->quality = Quality::Good;
    } else if (oneShot_->quality == Quality::Good) {
        oneShot_->quality = Quality::Stale;
    }
    std::fprintf(stderr, "qt-host: once %s\n", qPrintable(Line(*oneShot_)));
}

// A screen shows what changed; the values come from the driver's image,
// which it guards itself, so any thread may read them at any time.
void Screen::refresh() {
    for (size_t i = 0; i < vars_.size(); ++i) {
        const QString line = Line(*vars_[i]);
        if (line != shown_[i]) {
            std::fprintf(stderr, "qt-host: screen %s\n", qPrintable(line));
            shown_[i] = line;
        }
    }
}

bool Screen::showFinal() {
    refreshTimer_.stop();
    bool known = oneShot_->quality == Quality::Good;
    std::printf("once %s\n", qPrintable(Line(*oneShot_)));
    for (const ScreenVar* var : vars_) {
        known = known && var->quality == Quality::Good;
        std::printf("%s\n", qPrintable(Line(*var)));
    }
    std::fflush(stdout);
    return known;
}

QString Screen::Line(const ScreenVar& var) {
    const Quality quality = var.quality;
    if (quality == Quality::NeverRead) return var.name + QStringLiteral(": not known");
    QByteArray out;
    if (GetRegisterData(QString(), var.areaCode, var.addressText, 1, out, var.count) == 0 ||
        out.size() < 2 * var.count) {
        return var.name + QStringLiteral(": no such address");
    }
    QString line = var.name + QLatin1Char(':');
    for (int i = 0; i < var.count; ++i) {  // two bytes a word, low byte first
        const unsigned low = static_cast<unsigned char>(out[2 * i]);
        const unsigned high = static_cast<unsigned char>(out[2 * i + 1]);
        line += QLatin1Char(' ') + QString::number(low | high << 8);
    }
    if (quality == Quality::Stale) line += QStringLiteral(" (stale)");
    return line;
}
