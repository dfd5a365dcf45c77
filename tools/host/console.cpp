/*
 * Renders events and text lines for the terminal in the chosen format, writing under one mutex and
 * flushing at once. Emit picks the form: JSON through Json, CSV rows, plain text, or, for a live
 * table, a short queue that reaches the screen only with the next Draw.
 */
#include "console.h"

#include <QtCore/QJsonDocument>
#include <cstdio>

namespace host {
namespace {

constexpr size_t kRecentEvents = 8;

void WriteLine(FILE* stream, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

void Console::Emit(const Event& event) {
    if (format_ == OutputFormat::Jsonl) {
        // Json locks the mutex itself, and a std::mutex can't be taken twice by one thread, so
        // this case must return before the lock below.
        Json(EventJson(event));
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (format_ == OutputFormat::Csv) {
        if (!csvHeaderDone_) WriteLine(stderr, kEventCsvHeader);
        csvHeaderDone_ = true;
        WriteLine(stderr, EventCsv(event));
    } else if (live_) {
        recent_.push_back(EventText(event));
        if (recent_.size() > kRecentEvents) recent_.pop_front();
    } else {
        WriteLine(stdout, EventText(event));
    }
}

void Console::Trace(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLine(stderr, line);
}

void Console::Note(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLine(stderr, line);
}

void Console::Out(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLine(stdout, text);
}

void Console::Json(const QJsonObject& json) {
    const QByteArray text = QJsonDocument(json).toJson(QJsonDocument::Compact);
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLine(stdout, text.toStdString());
}

void Console::Draw(const std::string& screen) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The escape codes move the cursor home and clear the screen; the whole picture then goes out
    // in one write.
    std::string text = "\x1b[H\x1b[2J" + screen;
    if (!recent_.empty()) {
        text += "\nRecent:\n";
        for (const std::string& line : recent_) text += "  " + line + "\n";
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace host
