// The interactive session of the kolv command.
#pragma once

namespace kolvcli {

// Reads statements one entry at a time and runs each in the same machine, so that globals,
// top-level locals, definitions, modules and open files carry over from entry to entry. An
// entry whose brackets or quotes are still open goes on over the next lines. A value an entry
// leaves on the data stack is written in its text form. A compile or machine error is
// reported and the session goes on from where the stacks stood before the entry. On a
// terminal (`interactive`) lines are read with line editing and prompts, and kept in a
// history file in the home folder; otherwise from standard input, without prompts. The limits
// set before (K4VM::setlimits) hold for every entry; a step bound counts each entry afresh,
// and a limit that is passed ends the entry, not the session.
// With `warnings`, the findings of the static check of each entry are written on standard
// error before it runs. Yields the exit status: 0 at the end of input, or the code of the
// program's own end.
int repl(bool interactive, bool warnings = true);

} // namespace kolvcli
