// `kolv check` and the warnings every compile writes: the findings of the static check
// (vm/check.h) of a compiled program, written for people or for editors.
#pragma once

#include "vm/check.h"

#include <string>
#include <vector>

namespace kolvcli {

// A program to check: its name as reports show it, and its text.
struct checkedfile {
    std::string name;
    std::string text;
};

// kolv check: compiles each program with its modules and writes its findings on standard
// output, with `json` as one JSON object a line, with `quiet` only their count. Yields 0 when
// nothing is found, 1 when something is, `compilestatus` after a compile error (reported as a
// run reports it; the other files are still checked).
int check(const std::vector<checkedfile>& files, bool quiet, bool json, int compilestatus);

// Writes the findings of `program` (compiled with its positions in `map`) on standard error,
// as every compile does unless --no-warnings is given.
void warn(const std::vector<K4VM::byte>& program, const K4VM::positionmap& map,
          const K4VM::checkoptions& options = {});

} // namespace kolvcli
