# Unity builds (CMAKE_UNITY_BUILD, used by the sanitizer build) compile a
# few sources of a target as one.  These sources keep names at file scope
# that another source of the same target also uses, so each is compiled
# alone.  Entries: the folder whose build file made the target, then the
# source within it.
set(_quillon_unity_alone
  "demo|builder/distribution.cpp"
  "preview|formulaedit.cpp"
  "summaryexport|formloginrs.cpp"
  "platform/text|tests/savefile_test.cpp"
  "platform/ui|tests/application_test.cpp"
  "tools|tests/locks_test.cpp"
  "tools|tests/restorejournal_test.cpp"
  "workbook|tests/distributedsetswap_test.cpp"
  "workbook|receivedata.cpp"
  "workbook|distributedset.cpp"
  "workbook|checks.cpp"
  "quillon|formunitsystem.cpp"
  "quillon|reportoutput.cpp"
  "quillon|formmaincommands.cpp"
  "quillon|tests/wholefiles_test.cpp"
  "sheet/control|tests/output_test.cpp"
  "statout|tests/statgen_test.cpp"
)
foreach(_entry IN LISTS _quillon_unity_alone)
  string(REPLACE "|" ";" _entry "${_entry}")
  list(GET _entry 0 _dir)
  list(GET _entry 1 _file)
  set_source_files_properties("${CMAKE_SOURCE_DIR}/${_dir}/${_file}"
    DIRECTORY "${CMAKE_SOURCE_DIR}/${_dir}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endforeach()
