# Reading a table of golden programs (errors.table is one; its head describes the format).
# The text is handled as a string throughout, never as a list, so that the ";" and "[" of
# programs and reports stay as they are.

# OUT: the names of the table's rows, in their order.
function(programtablerows table out)
  file(STRINGS ${table} heads REGEX "^=== ")
  set(names "")
  foreach(head ${heads})
    string(REGEX REPLACE "^=== " "" name "${head}")
    list(APPEND names "${name}")
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# The row ROW of the table: sets PREFIX_args, PREFIX_source, PREFIX_stdout, PREFIX_stderr and
# PREFIX_status in the caller's scope. A missing row or section is a fatal error.
function(programtablerow table row prefix)
  file(READ ${table} text)
  # Every marker is found as a whole line: a line feed before it and one after it.
  string(PREPEND text "\n")
  string(FIND "${text}" "\n=== ${row}\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${table}: no row ${row}")
  endif()
  string(LENGTH "\n=== ${row}\n" headlength)
  math(EXPR start "${start} + ${headlength} - 1")
  string(SUBSTRING "${text}" ${start} -1 text)
  string(FIND "${text}" "\n=== " end)
  if(NOT end EQUAL -1)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${text}" 0 ${end} text)
  endif()
  # TEXT now starts with the line feed that ends the row's head and ends with the row's last
  # line feed; each section runs from its marker line to the next marker line.
  set(sections args source stdout stderr status)
  set(marks "")
  foreach(section ${sections})
    string(FIND "${text}" "\n--- ${section}\n" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${table}: row ${row} has no section \"--- ${section}\"")
    endif()
    list(APPEND marks ${at})
  endforeach()
  string(LENGTH "${text}" textlength)
  list(APPEND marks ${textlength})
  set(index 0)
  foreach(section ${sections})
    list(GET marks ${index} at)
    math(EXPR index "${index} + 1")
    list(GET marks ${index} next)
    string(LENGTH "\n--- ${section}\n" markerlength)
    math(EXPR from "${at} + ${markerlength}")
    # An empty section: the next marker's line feed is the one that ends this marker.
    math(EXPR emptyat "${from} - 1")
    if(next LESS emptyat)
      message(FATAL_ERROR "${table}: row ${row}: the sections must come in this order: "
        "args, source, stdout, stderr, status")
    endif()
    # Up to and with the line feed that ends the section's last line.
    math(EXPR length "${next} + 1 - ${from}")
    if(next EQUAL textlength)
      math(EXPR length "${next} - ${from}")
    endif()
    string(SUBSTRING "${text}" ${from} ${length} content)
    # A last line "\ no newline at the end" takes the line feed before it away.
    string(LENGTH "\n\\ no newline at the end\n" notelength)
    string(LENGTH "${content}" contentlength)
    if(contentlength GREATER_EQUAL notelength)
      math(EXPR tail "${contentlength} - ${notelength}")
      string(SUBSTRING "${content}" ${tail} -1 ending)
      if(ending STREQUAL "\n\\ no newline at the end\n")
        string(SUBSTRING "${content}" 0 ${tail} content)
      endif()
    endif()
    set(${prefix}_${section} "${content}" PARENT_SCOPE)
  endforeach()
endfunction()
