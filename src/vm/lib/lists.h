// The methods that every list and dict value carries as attributes.
#pragma once

#include "vm/moduleapi.h"

namespace K4VM {

// Attach the list methods: get, set, append, contains, find, remove, erase, reverse.
void initlistvar(variable& target);
// Attach the dict methods: get, set, contains, keys, values.
void initdictvar(variable& target);

namespace builtin {
void Lgetatindex(variable* self, argmap args);
void Lsetatindex(variable* self, argmap args);
void Lappend(variable* self, argmap args);
void Lcontains(variable* self, argmap args);
void Lfind(variable* self, argmap args);
void Lremove(variable* self, argmap args);
void Lerase(variable* self, argmap args);
void Lreverse(variable* self, argmap args);
void Dgetindex(variable* self, argmap args);
void Dsetindex(variable* self, argmap args);
void Dcontains(variable* self, argmap args);
void Dgetkeys(variable* self, argmap args);
void Dgetvalues(variable* self, argmap args);
} // namespace builtin

} // namespace K4VM
