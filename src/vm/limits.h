// Limits for running a program nobody vetted: the sandbox (no shell, no files, no file
// system), a bound on the steps a run takes and a bound on the live data it keeps. The kolv
// command's options, its interactive session and the fuzz targets all set them here, and each
// limit that is passed ends the run through the one report, like any other failure.
#pragma once

#include "attention.h"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace K4VM {

struct runlimits {
    // The program gets no "system", "open" or "filesystem": using one reports "Not available
    // in the sandbox: " and its name. `also` may name only builtin modules.
    bool sandbox = false;
    // Steps (cycles of the run loop, one per instruction) a run may take; 0: no bound.
    std::uint64_t maxsteps = 0;
    // Bytes of live data a run may keep (the cells a collection finds reachable, with the
    // texts, containers and code they own, and the machine's local maps); 0: no bound.
    std::size_t maxmemory = 0;
};

// The limits from now on; the step count starts afresh. No limits is the default.
void setlimits(const runlimits& limits);
const runlimits& currentlimits();
// Starts the step count afresh: a host does so for each run, the session for each entry.
void restartsteps();

bool sandboxed();
// For the builtins that reach outside the process: in the sandbox reports "Not available in
// the sandbox: <door>" and yields false; otherwise true.
bool doorallowed(const char* door);

namespace limitstate {
// The memory bound in bytes, the largest size_t when there is none.
extern std::size_t memorybytes;
// Counts the cycle about to run; false after a report (the step bound was reached, or the
// collection at this safe point found more live data than the memory bound allows).
bool countcycle();
// Reports "Out of memory."; yields false.
bool outofmemory();
} // namespace limitstate

// The memory bound in bytes; the largest size_t when there is none, so a size can be
// compared with it unconditionally.
inline std::size_t memorybound() {
    return limitstate::memorybytes;
}

// For code that makes one text or set of cells within a single step, where no collection
// could stop it in between (a replacement in a long text, a split into many pieces, the text
// form of a list that holds one list many times): `bytes` is what it has made so far. True
// while that is within the memory bound; otherwise reports "Out of memory." and yields false.
inline bool roomfor(std::size_t bytes) {
    return bytes <= memorybound() || limitstate::outofmemory();
}

// One level of a kind of nesting that runs on the C++ stack (terms inside terms and blocks
// inside blocks as they compile, bodies run inside the instructions that start them), so that
// deep input gets a report instead of exhausting the stack. `Kind` names the count; at most
// `Limit` levels of it are open at once. A level past that is not entered: it counts nothing
// and its maker reports.
template <typename Kind, std::size_t Limit>
class nesting {
  public:
    nesting() : open(depth < Limit) {
        if (open) {
            ++depth;
        }
    }
    ~nesting() {
        if (open) {
            --depth;
        }
    }
    nesting(const nesting&) = delete;
    nesting& operator=(const nesting&) = delete;

    bool entered() const { return open; }

  private:
    bool open;
    static inline std::size_t depth = 0;
};

// Called by the run loop after its safe point, before each instruction: false when a limit
// has ended the run.
inline bool withinlimits() {
    return !attention.bounded || limitstate::countcycle();
}

} // namespace K4VM
