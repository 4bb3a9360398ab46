// What a host or a test includes to drive the machine and its runtime library.
#pragma once

#include "machine.h"
#include "opcodes.h"
#include "variable.h"
#include "lib/lists.h"
#include "moduleapi.h"
#include "interpreter.h"
