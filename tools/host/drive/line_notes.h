// Where the line's words for people go beside its events: each frame as
// --trace writes it, and the line's own notes (a reopen that failed). The
// console takes them to stderr.
#ifndef VEXOLAN_HOST_LINE_NOTES_H
#define VEXOLAN_HOST_LINE_NOTES_H

#include <string>

namespace host {

class LineNotes {
  public:
    virtual ~LineNotes() = default;
    virtual void Trace(const std::string& line) = 0;
    virtual void Note(const std::string& line) = 0;
};

}  // namespace host

#endif  // VEXOLAN_HOST_LINE_NOTES_H
