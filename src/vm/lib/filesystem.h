// The program's view of the host file system (the root's "filesystem" object) and the root's
// shell-command function "system".
//
// Each function takes the text of "arg0" (getstring(false): a string without quotes, a number
// as its decimal text), performs one platform operation, and pushes at most one integer or
// list. A failing operation is reported within module as "Filesystem error: " followed by the
// platform's message (operation, path and reason) and pushes nothing.
#pragma once

#include "vm/moduleapi.h"

#include <string>

namespace K4VM {

// A path as reports show it: control bytes, quotes and backslashes escaped as quotedtext does,
// and a path longer than 200 bytes cut there, with "..." after it.
std::string shownpath(const std::string& path);
// True when `path` can be handed to the platform. A NUL byte would end it there (so "a\0b"
// would name "a"): such a path is reported as "A path cannot hold a NUL byte: " and the
// shown path, and yields false.
bool pathusable(const std::string& path);

// The "BUILTIN_CLASS" object "FILESYSTEM" with the six methods below as "BUILTIN_MODULE"
// values: "exists", "isdir", "delete", "createdir", "listdir", "cd".
variable* getfilesys();

namespace builtin {
// Pushes 1 when the path, followed through symbolic links, names an existing entry, else 0.
void Fexists(variable* self, argmap args);
// Pushes 1 when the path, followed through symbolic links, is a directory, else 0.
void Fisdir(variable* self, argmap args);
// Removes a file or an empty directory (a symbolic link itself); a missing path is no error.
void Fdelete(variable* self, argmap args);
// Creates one directory whose parent exists; an existing directory is left alone.
void Fcreatedir(variable* self, argmap args);
// Pushes a list (without methods) of the bare names of the directory's entries.
void Flistdir(variable* self, argmap args);
// Changes the process's working directory.
void Fcd(variable* self, argmap args);
// Runs "arg0" through the command processor and pushes the status system() returns. A command
// text with a NUL byte (which would cut it short) is reported and not run.
void execcmd(variable* self, argmap args);
} // namespace builtin

} // namespace K4VM
