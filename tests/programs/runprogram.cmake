# Runs one golden program and compares what it wrote and its exit status with the expected.
# Standard error must be empty unless NAME.err says otherwise.
# Optional: EXPECTED, the path of the expectation files without their extension, when they do
# not stand beside the program; DATADIR, a folder whose files are all copied into the work
# folder before the run (by default only the module files beside the program are).
get_filename_component(dir ${PROGRAM} DIRECTORY)
get_filename_component(name ${PROGRAM} NAME_WE)
set(base ${dir}/${name})
if(DEFINED EXPECTED)
  set(base ${EXPECTED})
endif()

file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR})
if(DEFINED DATADIR)
  file(GLOB modules ${DATADIR}/*)
else()
  file(GLOB modules ${dir}/*.KOBX)
endif()
if(modules)
  file(COPY ${modules} DESTINATION ${WORKDIR})
endif()
# The program runs from a copy beside it, named as NAME.kolv, so reports name it that way.
file(COPY ${PROGRAM} DESTINATION ${WORKDIR})

set(words run)
if(EXISTS ${base}.args)
  file(STRINGS ${base}.args words)
  separate_arguments(words UNIX_COMMAND "${words}")
endif()
set(input /dev/null)
if(EXISTS ${base}.in)
  set(input ${base}.in)
endif()

# A session of `kolv repl` (with any options after it) gets the program as its standard
# input, line by line.
set(file ${name}.kolv)
list(GET words 0 command)
if(command STREQUAL "repl")
  set(input ${PROGRAM})
  set(file "")
endif()

execute_process(COMMAND ${KOLV} ${words} ${file}
  WORKING_DIRECTORY ${WORKDIR}
  INPUT_FILE ${input}
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  RESULT_VARIABLE status)

file(READ ${base}.out expected)
set(expectedstatus 0)
if(EXISTS ${base}.status)
  file(STRINGS ${base}.status expectedstatus LIMIT_COUNT 1)
endif()

set(failed FALSE)
if(NOT "${out}" STREQUAL "${expected}")
  message("standard output differs\n--- expected\n${expected}--- got\n${out}---")
  set(failed TRUE)
endif()
if(NOT "${status}" STREQUAL "${expectedstatus}")
  message("exit status ${status}, expected ${expectedstatus}")
  set(failed TRUE)
endif()
set(expectederr "")
if(EXISTS ${base}.err)
  file(READ ${base}.err expectederr)
endif()
if(NOT "${err}" STREQUAL "${expectederr}")
  message("standard error differs\n--- expected\n${expectederr}--- got\n${err}---")
  set(failed TRUE)
endif()
if(failed)
  message(FATAL_ERROR "${name}: failed (standard error was:\n${err})")
endif()
file(REMOVE_RECURSE ${WORKDIR})
