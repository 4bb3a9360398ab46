# Runs one golden program and compares what it wrote and its exit status with the expected.
# The program is either PROGRAM, a file NAME.kolv with its expectation files beside it (see
# CMakeLists.txt), or ROW, the row of that name in the table TABLE (see errors.table), which
# gives the command words, the source and all that is expected.
# Standard error must be empty unless NAME.err (the row's stderr) says otherwise.
# Optional with PROGRAM: EXPECTED, the path of the expectation files without their extension,
# when they do not stand beside the program; DATADIR, a folder whose files are all copied into
# the work folder before the run (by default only the module files beside the program, or
# beside the table, are).
if(DEFINED TABLE)
  include(${CMAKE_CURRENT_LIST_DIR}/programtable.cmake)
  programtablerow(${TABLE} ${ROW} row)
  get_filename_component(dir ${TABLE} DIRECTORY)
  set(name ${ROW})
  string(STRIP "${row_args}" words)
  set(input /dev/null)
  set(expected "${row_stdout}")
  string(STRIP "${row_status}" expectedstatus)
  set(expectederr "${row_stderr}")
else()
  get_filename_component(dir ${PROGRAM} DIRECTORY)
  get_filename_component(name ${PROGRAM} NAME_WE)
  set(base ${dir}/${name})
  if(DEFINED EXPECTED)
    set(base ${EXPECTED})
  endif()
  set(words run)
  if(EXISTS ${base}.args)
    file(STRINGS ${base}.args words)
  endif()
  set(input /dev/null)
  if(EXISTS ${base}.in)
    set(input ${base}.in)
  endif()
  file(READ ${base}.out expected)
  set(expectedstatus 0)
  if(EXISTS ${base}.status)
    file(STRINGS ${base}.status expectedstatus LIMIT_COUNT 1)
  endif()
  set(expectederr "")
  if(EXISTS ${base}.err)
    file(READ ${base}.err expectederr)
  endif()
endif()
separate_arguments(words UNIX_COMMAND "${words}")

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
# The program runs from a copy in the work folder, named as NAME.kolv, so reports name it
# that way.
set(file ${name}.kolv)
if(DEFINED TABLE)
  set(PROGRAM ${WORKDIR}/${file})
  file(WRITE ${PROGRAM} "${row_source}")
else()
  file(COPY ${PROGRAM} DESTINATION ${WORKDIR})
endif()

# A session of `kolv repl` (with any options after it) gets the program as its standard
# input, line by line.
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

set(failed FALSE)
if(NOT "${out}" STREQUAL "${expected}")
  message("standard output differs\n--- expected\n${expected}--- got\n${out}---")
  set(failed TRUE)
endif()
if(NOT "${status}" STREQUAL "${expectedstatus}")
  message("exit status ${status}, expected ${expectedstatus}")
  set(failed TRUE)
endif()
if(NOT "${err}" STREQUAL "${expectederr}")
  message("standard error differs\n--- expected\n${expectederr}--- got\n${err}---")
  set(failed TRUE)
endif()
if(failed)
  message(FATAL_ERROR "${name}: failed (standard error was:\n${err})")
endif()
file(REMOVE_RECURSE ${WORKDIR})
