// The one way out of the process: the seam every ending goes through (the machine's report, the
// program's end, the compiler's errors, the tokenizer's bracket error, a limit). It flushes what
// programs wrote before the process ends. The one part of the machine the compiler includes.
#pragma once

#include <ostream>

namespace K4VM {

// The one way out of the process. Flushes standard output and every tracked stream, then
// hands the status to `exithandler` (by default std::_Exit). Output that cannot be written
// then (and whose failure was not reported before) is reported on standard error as
// "KOLV 4 VM error: Cannot write standard output: " or "... Cannot write file: " with the
// system's reason, and the status becomes 1. A replacement handler (fuzzing,
// a REPL) may return; callers then carry on as if `noterminate` were set.
void endprocess(int status);
using exithandlert = void (*)(int status);
extern exithandlert exithandler;
// Streams that programs opened: flushed by endprocess and at normal process exit, so data
// a program wrote is never lost however the process ends.
void trackstream(std::ostream* stream);
// Stops tracking `stream`, which is about to be closed and released.
void untrackstream(std::ostream* stream);
void flushstreams();

} // namespace K4VM
