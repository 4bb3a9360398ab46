// File objects: the console, opened files and any host stream, through one set of methods.
//
// A file object is a "CUSTOM_CLASS" cell named "file" whose methods work on the stream held
// under "file" in its moduleparams, stored as a std::ios* (iostreams have virtual bases, so
// the pointer always goes through std::ios* on its way to and from void*). The methods find
// the direction by dynamic_cast, so a file, the process's console or a string stream all go
// through the same code path.
#pragma once

#include "vm/moduleapi.h"

#include <ios>
#include <string>

namespace K4VM {
namespace builtin {

// A fresh file object for the mode `type`: "write" gets "write", "read" gets "read",
// "getline" and "eof", every mode gets "close". Binds no stream.
variable* initfile(std::string type);
// Binds `stream` as the "file" param of `fileobject`, replacing any stream bound before. The
// stream is not owned; it must outlive every method call on the object.
void setstream(variable* fileobject, std::ios& stream);

// The root's "open": "arg0" the path, "arg1" the mode ("write" or "read"). Pushes the new
// file object; another mode ("Unknown file mode: ") or a stream that cannot be opened
// ("Cannot open file: ") is reported and nothing is pushed.
void openfile(variable* self, argmap args);
// Writes the text of "arg0" (strings without quotes) unchanged; no line end, no flush. A
// write the stream refuses is reported: "Cannot write file: " or "Cannot write standard
// output: ", then the system's reason.
void writefile(variable* self, argmap args);
// Pushes the rest of the input, every line followed by a line feed.
void readfile(variable* self, argmap args);
// Pushes the next line without its line feed; empty text at the end of input.
void getlinefile(variable* self, argmap args);
// The console's line functions, which `also stdcon` binds to the names print and input; they
// store nothing under any name of the program. stdout's "print" writes "arg0" followed by a
// line end (the sum "arg0" + "\n", so a number is reported as that sum is) through its
// object's stream. stdin's "input" writes the text form of "arg0" through the program root's
// "stdout", then pushes the next line of its object's stream, as getline does.
void printline(variable* self, argmap args);
void promptline(variable* self, argmap args);
// Pushes 1 when the input is at its end (every line has been read, so a read would yield
// nothing), else 0: what tells the end from an empty line, which getline also yields as "".
void eoffile(variable* self, argmap args);
// Closes an opened file (a second close does nothing); flushes any other output stream and
// leaves it usable, so the console survives a program's "close". Output that cannot be
// written then is reported as a failed write is.
void closefile(variable* self, argmap args);

} // namespace builtin
} // namespace K4VM
