// What a host or a test includes to drive the machine and its runtime library.
#pragma once

#include "collector.h"
#include "interpreter.h"
#include "lib/files.h"
#include "lib/filesystem.h"
#include "lib/lists.h"
#include "lib/methods.h"
#include "lib/root.h"
#include "limits.h"
#include "machine.h"
#include "moduleapi.h"
#include "opcodes.h"
#include "positions.h"
#include "variable.h"
