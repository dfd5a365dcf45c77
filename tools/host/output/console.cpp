/*
 * Puts rows, events, notes and traces on their streams, each public write holding one mutex until
 * its text is flushed. The chosen format decides how an event is spelled, and an open events file
 * decides where it goes. On a live table, events are also kept in a short list that the next
 * redraw prints below the screen.
 */
#include "output/console.h"

#include <QtCore/QJsonDocument>
#include <cerrno>
#include <cstring>

#include "output/csv_record.h"
#include "output/event_text.h"

namespace host {
namespace {

constexpr size_t kRecentEvents = 8;

// Does not lock; callers hold the mutex. Flushing after each line lets a reader on a pipe see it
// at once.
void WriteLine(FILE* stream, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

std::string JsonText(const QJsonObject& json) {
    return QJsonDocument(json).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace

Console::~Console() {
    if (events_ != nullptr) std::fclose(events_);
}

bool Console::OpenEvents(const std::string& path, std::string* error) {
    if (path.empty()) return true;
    // "w" empties an existing file; "e" closes the descriptor on exec, so child programs do not
    // inherit it.
    FILE* file = std::fopen(path.c_str(), "we");
    if (file == nullptr) {
        *error = "--events: cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (events_ != nullptr) std::fclose(events_);
    events_ = file;
    return true;
}

// Must be called with the mutex held. It must not lock again, since std::mutex is not recursive.
void Console::WriteCsv(FILE* stream, bool* headerDone, const std::string& rows) {
    if (!*headerDone) WriteLine(stream, kCsvHeader);
    *headerDone = true;
    WriteLine(stream, rows);
}

void Console::Emit(const Event& event) {
    std::string json;
    // Built before the lock is taken, so other threads do not wait for it.
    if (format_ == OutputFormat::Jsonl) json = JsonText(EventJson(event));
    std::lock_guard<std::mutex> lock(mutex_);
    FILE* stream = events_ != nullptr ? events_ : stdout;
    switch (format_) {
        case OutputFormat::Jsonl:
            WriteLine(stream, json);
            return;
        case OutputFormat::Csv:
            WriteCsv(stream, events_ != nullptr ? &eventsCsvHeader_ : &stdoutCsvHeader_,
                     EventCsv(event));
            return;
        case OutputFormat::Table:
            break;
    }
    // The rare poll of a known hole is not news on the terminal; the
    // records above and the browser view count it.
    if (event.fold == EventFold::KnownHole) return;
    if (live_) {
        recent_.push_back(EventText(event));
        // A ninth event pushes out the oldest of the eight.
        if (recent_.size() > kRecentEvents) recent_.pop_front();
    }
    // A live table without an events file writes nothing here: the event appears with the next
    // Draw.
    if (!live_ || events_ != nullptr) WriteLine(stream, EventText(event));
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
    const std::string text = JsonText(json);
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLine(stdout, text);
}

void Console::Csv(const std::string& rows) {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteCsv(stdout, &stdoutCsvHeader_, rows);
}

void Console::Draw(const std::string& screen) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Moves the cursor home and clears the screen.
    std::string text = "\x1b[H\x1b[2J" + screen;
    if (!recent_.empty()) {
        text += "\nRecent:\n";
        for (const std::string& line : recent_) text += "  " + line + "\n";
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace host
