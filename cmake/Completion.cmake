# cmake -DPROGRAM=<tessary> -DSHELL_NAME=<bash|zsh|fish> -DOUTPUT=<file> -P Completion.cmake
# Writes what "tessary completion <shell>" prints to OUTPUT, failing when the program fails. The
# program runs with a scratch home so that the build neither reads nor needs the builder's own
# profile directory.
get_filename_component(scratch "${OUTPUT}" DIRECTORY)
set(scratch "${scratch}/home")
file(MAKE_DIRECTORY "${scratch}")
set(ENV{HOME} "${scratch}")
set(ENV{XDG_CONFIG_HOME} "${scratch}/config")
set(ENV{XDG_CACHE_HOME} "${scratch}/cache")
execute_process(
  COMMAND "${PROGRAM}" completion "${SHELL_NAME}"
  OUTPUT_FILE "${OUTPUT}.tmp"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}.tmp")
  message(FATAL_ERROR "${PROGRAM} completion ${SHELL_NAME} failed: ${status}")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
