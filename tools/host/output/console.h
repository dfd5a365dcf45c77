// All terminal output of a run goes through one Console, so the lines of
// the screen thread, the link loop and other threads never interleave.
// Events go where the rows go: to stdout as JSON lines (jsonl), as csv rows
// in the rows' layout (csv), as text lines (table without a terminal), or
// into the bottom of the table when it is redrawn in place; with --events
// FILE they go to that file instead, in the same form.
#ifndef VEXOLAN_HOST_CONSOLE_H
#define VEXOLAN_HOST_CONSOLE_H

#include <QtCore/QJsonObject>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "drive/event_log.h"
#include "drive/line_notes.h"
#include "input/options.h"

namespace host {

class Console : public EventSink, public LineNotes {
  public:
    Console(OutputFormat format, bool liveTable) : format_(format), live_(liveTable) {}
    ~Console() override;
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    OutputFormat format() const { return format_; }
    bool live() const { return live_; }

    // Events to a file of their own from now on; an empty path keeps them
    // with the rows. False with `error` when the file cannot be written.
    bool OpenEvents(const std::string& path, std::string* error);

    void Emit(const Event& event) override;
    void Trace(const std::string& line) override;  // stderr
    void Note(const std::string& line) override;   // stderr
    void Out(const std::string& text);             // stdout, a newline added
    void Json(const QJsonObject& json);            // stdout
    // Csv rows (csv_record.h) to stdout, a newline added; the header first.
    void Csv(const std::string& rows);
    // Redraws the whole screen with the latest events below it.
    void Draw(const std::string& screen);

  private:
    // Writes the header before the first csv row of a stream.
    void WriteCsv(FILE* stream, bool* headerDone, const std::string& rows);

    std::mutex mutex_;
    OutputFormat format_;
    bool live_;
    FILE* events_ = nullptr;  // --events; null: events go with the rows
    bool stdoutCsvHeader_ = false;
    bool eventsCsvHeader_ = false;
    std::deque<std::string> recent_;
};

}  // namespace host

#endif  // VEXOLAN_HOST_CONSOLE_H
