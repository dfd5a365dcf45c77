// What other threads (the browser view) may see of a running vexolan-host and
// what they may ask of it. Everything here is safe to call from any thread
// at any time during the run; nothing blocks on the serial line.
//
//   variables   the screen variables (fixed for the run) and, per row, the
//               last values, quality and age (VarTable::State, ChangedSince)
//   link        LinkStats: atomics, read them directly
//   events      the event log: Since(seq) for what happened after seq, or
//               AddSink for a push of every new event (see EventSink's rules)
//   requests    SubmitWrite / SubmitReadOnce: checked like the command
//               line's, queued for the link loop, which hands them to the
//               driver as its queues have room. The returned id names the
//               request in the events that report its outcome (Event::id):
//               a write's records end accepted, not confirmed, given up,
//               dropped, refused, image or unfinished; a one-shot read ends read (with its
//               values), given up, dropped, refused or unfinished.
#ifndef VEXOLAN_HOST_HOST_MODEL_H
#define VEXOLAN_HOST_HOST_MODEL_H

#include <cstdint>
#include <string>
#include <vector>

#include "drive/event_log.h"
#include "drive/line_description.h"
#include "drive/link_stats.h"
#include "drive/request_book.h"
#include "drive/var_table.h"
#include "input/options.h"

namespace host {

class HostModel {
  public:
    HostModel(const Options& options, const LineDescription& line, const VarTable& variables,
              const LinkStats& stats, EventLog& events, RequestBook& requests)
        : options_(options),
          line_(line),
          variables_(variables),
          stats_(stats),
          events_(events),
          requests_(requests) {}

    const Options& options() const { return options_; }
    const LineDescription& line() const { return line_; }
    const VarTable& variables() const { return variables_; }
    const LinkStats& stats() const { return stats_; }
    EventLog& events() { return events_; }

    // Parses ("4 0 3.14159 f32"), checks and queues a request. Returns its id,
    // or 0 with `why` (nothing queued). `notes` gets advice that does not
    // refuse (areas 2 and 5 read back from other tables).
    uint64_t SubmitWrite(const std::string& text, std::string* why,
                         std::vector<std::string>* notes = nullptr);
    uint64_t SubmitReadOnce(const std::string& text, std::string* why,
                            std::vector<std::string>* notes = nullptr);
    // The same for a request built in code; it is checked all the same.
    uint64_t SubmitWrite(WriteRequest request, std::string* why,
                         std::vector<std::string>* notes = nullptr);
    uint64_t SubmitReadOnce(ReadOnceRequest request, std::string* why,
                            std::vector<std::string>* notes = nullptr);

    // Requests queued by any caller and not yet handed to the driver.
    size_t RequestsWaiting() const { return requests_.Waiting(); }

  private:
    const Options& options_;
    const LineDescription& line_;
    const VarTable& variables_;
    const LinkStats& stats_;
    EventLog& events_;
    RequestBook& requests_;
};

}  // namespace host

#endif  // VEXOLAN_HOST_HOST_MODEL_H
