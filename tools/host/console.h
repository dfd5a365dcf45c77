// All terminal output of a run goes through one Console, so the lines of
// the screen thread, the link loop and other threads never interleave.
// Events go to stdout as JSON lines (jsonl), as text lines (table without
// a terminal), to stderr as CSV rows (csv, keeping stdout one table), or
// into the bottom of the table when it is redrawn in place.
#ifndef VEXOLAN_HOST_CONSOLE_H
#define VEXOLAN_HOST_CONSOLE_H

#include <QtCore/QJsonObject>
#include <deque>
#include <mutex>
#include <string>

#include "event_log.h"
#include "options.h"

namespace host {

class Console : public EventSink {
  public:
    Console(OutputFormat format, bool liveTable) : format_(format), live_(liveTable) {}

    OutputFormat format() const { return format_; }
    bool live() const { return live_; }

    void Emit(const Event& event) override;
    void Trace(const std::string& line);  // stderr
    void Note(const std::string& line);   // stderr
    void Out(const std::string& text);    // stdout, a newline added
    void Json(const QJsonObject& json);   // stdout
    // Redraws the whole screen with the latest events below it.
    void Draw(const std::string& screen);

  private:
    std::mutex mutex_;
    OutputFormat format_;
    bool live_;
    bool csvHeaderDone_ = false;
    std::deque<std::string> recent_;
};

}  // namespace host

#endif  // VEXOLAN_HOST_CONSOLE_H
