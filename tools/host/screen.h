// What the operator sees: the values of the screen variables read back
// through the driver, a status line, the happenings of the link, and the
// summary at the end. All output of a run goes through one Console.
#ifndef VEXOLAN_HOST_SCREEN_H
#define VEXOLAN_HOST_SCREEN_H

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "options.h"
#include "var_file.h"

namespace host {

class DriverLibrary;
class StopSignal;
struct LinkStats;

// Values out of the driver's copy of PLC memory: bits 0/1, words 0..65535.
std::vector<int> ReadValues(const DriverLibrary& driver, int area, const QString& addressText,
                            int station, int count);
// "1,0,1 (0x05)" for bits (hex: packed, lowest bit first), "1234,5 (0x04D2,0x0005)" for words.
std::string FormatValues(int area, const std::vector<int>& values);
QJsonArray ValuesToJson(const std::vector<int>& values);

// Serialises output of both threads. Happenings go to stdout as JSON lines
// (jsonl), as text lines (table without a terminal), to stderr (csv), or
// into the bottom of the table when it is redrawn in place.
class Console {
  public:
    Console(OutputFormat format, bool liveTable) : format_(format), live_(liveTable) {}

    OutputFormat format() const { return format_; }
    bool live() const { return live_; }

    void Event(const std::string& text, const QJsonObject& json);
    void Trace(const std::string& line);  // stderr
    void Note(const std::string& line);   // stderr
    void Out(const std::string& line);    // stdout
    void Json(const QJsonObject& json);   // stdout
    // Redraws the whole screen with the latest happenings below it.
    void Draw(const std::string& screen);

  private:
    std::mutex mutex_;
    OutputFormat format_;
    bool live_;
    std::deque<std::string> recent_;
};

struct LineDescription {
    std::string device;
    std::string settings;  // "19200 8E1, Modbus RTU, station 1"
};

// The screen thread: every refresh it reads all variables through
// GetRegisterData and shows them with the status line.
class Screen {
  public:
    Screen(const Options& options, const DriverLibrary& driver, const std::vector<ScreenVar>& vars,
           const LinkStats& stats, Console& console, const StopSignal& stop, LineDescription line);
    ~Screen();

    void Start();
    void Join();

    // After the link loop has stopped: the final value of every variable
    // and the summary of the run.
    void PrintFinal(const std::string& stopReason, int exitCode);

  private:
    struct Seen {
        std::vector<int> values;
        int64_t changedUs = 0;
        bool valid = false;
    };

    void Run();
    void Refresh();
    void Sample(int64_t now);
    std::string StatusLine(int64_t now);
    QJsonObject StatusJson(int64_t now);
    std::string Table(int64_t now);

    const Options& options_;
    const DriverLibrary& driver_;
    const std::vector<ScreenVar>& vars_;
    const LinkStats& stats_;
    Console& console_;
    const StopSignal& stop_;
    LineDescription line_;
    std::vector<Seen> seen_;
    bool csvHeaderDone_ = false;
    uint64_t rateTransactions_ = 0;
    int64_t rateSinceUs_ = 0;
    double rate_ = 0;
    std::thread thread_;
};

}  // namespace host

#endif  // VEXOLAN_HOST_SCREEN_H
