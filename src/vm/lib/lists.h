// The methods that every list and dict value carries as attributes.
#pragma once

#include "vm/moduleapi.h"

namespace K4VM {

// New lists carry get, set, append, contains, find, remove, erase and reverse; new dicts get,
// set, contains, keys and values (initlistvar and initdictvar, moduleapi.h), registered here.

namespace builtin {
// Each works on the list or dict it was fetched from (`self`; none is reported), reads its
// arguments "arg0", "arg1", ... (a missing one is reported) and pushes at most one cell.

// Pushes the element cell itself at index "arg0"; an index outside the list is reported.
void Lgetatindex(variable* self, argmap args);
// Stores "arg1" at index "arg0"; an index outside the list is reported. Pushes nothing.
void Lsetatindex(variable* self, argmap args);
// Appends "arg0" itself. Pushes nothing.
void Lappend(variable* self, argmap args);
// Pushes 1 when the list holds the very cell "arg0", else 0.
void Lcontains(variable* self, argmap args);
// Pushes the index of the first element equal by value to "arg0", or -1.
void Lfind(variable* self, argmap args);
// Takes out the first element equal by value to "arg0"; pushes its index, or -1.
void Lremove(variable* self, argmap args);
// Takes out the element at index "arg0"; an index outside the list is reported. Pushes
// nothing.
void Lerase(variable* self, argmap args);
// Reverses the list in place. Pushes nothing.
void Lreverse(variable* self, argmap args);
// Pushes the value of the first key equal by value to "arg0"; a missing key is reported.
void Dgetindex(variable* self, argmap args);
// Replaces the value of the first key equal by value to "arg0" with "arg1", or adds the entry
// under the cell "arg0" itself. Pushes nothing.
void Dsetindex(variable* self, argmap args);
// Pushes 1 when some key equals "arg0" by value, else 0.
void Dcontains(variable* self, argmap args);
// Push a new list (with the list methods) of shallow duplicates of the keys, or the values,
// in entry order.
void Dgetkeys(variable* self, argmap args);
void Dgetvalues(variable* self, argmap args);
} // namespace builtin

} // namespace K4VM
