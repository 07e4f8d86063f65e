# Starts the main program on a copy of the program folder in which killed
# saves left their temporary files (in the folder and in a report set), and
# checks that they are gone afterwards while other hidden files stay.
#   cmake -DPROGRAM=<Quillon> -DWORK=<empty folder to use> -P startcleanup.cmake
get_filename_component(source "${PROGRAM}" DIRECTORY)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
foreach(item zorazud.ini unitdata.mdf prenvald.jpg UnitNote.txt 报表)
  file(COPY "${source}/${item}" DESTINATION "${WORK}")
endforeach()
# The program folder is the executable's: a hard link (a copy where none can
# be made) puts it in the copy.
foreach(program Quillon quillon-statement)
  file(CREATE_LINK "${source}/${program}" "${WORK}/${program}" COPY_ON_ERROR)
endforeach()

file(GLOB sets LIST_DIRECTORIES true "${WORK}/报表/*")
list(GET sets 0 set)
# 2147483646 is above the kernel's limit for process ids: no writer lives.
set(killed "${WORK}/.~save-2147483646-aB3dE9.ini" "${set}/.~save-2147483646-Zz09aa.cel")
set(kept "${WORK}/.~other-2147483646-aB3dE9.ini" "${set}/.~save-x.cel")
foreach(file IN LISTS killed kept)
  file(WRITE "${file}" "left by a killed save")
endforeach()

execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env QT_QPA_PLATFORM=offscreen QUILLON_SMOKE=1 "${WORK}/Quillon"
  RESULT_VARIABLE rc TIMEOUT 100)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the program ended with ${rc}")
endif()
foreach(file IN LISTS killed)
  if(EXISTS "${file}")
    message(FATAL_ERROR "left after the start: ${file}")
  endif()
endforeach()
foreach(file IN LISTS kept)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "removed though not a temporary file of a save: ${file}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
