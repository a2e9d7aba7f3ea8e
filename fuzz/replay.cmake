# Replays every fuzz target's corpus as an ordinary test, built with the normal compiler (and the
# sanitizers when the build has them): the seeds, and every input that ever found a fault, stay
# fixed. Included from tests/CMakeLists.txt.
set(TESSARY_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

function(tessary_fuzz_target name source)
  add_executable(replay_${name} ${TESSARY_FUZZ_DIR}/${source} ${TESSARY_FUZZ_DIR}/replay_main.cpp)
  target_link_libraries(replay_${name} PRIVATE ${ARGN})
  set_target_properties(replay_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-replay)
  add_test(NAME fuzz_replay.${name} COMMAND replay_${name} ${TESSARY_FUZZ_DIR}/corpus/${name})
  set_tests_properties(fuzz_replay.${name} PROPERTIES TIMEOUT 300)
endfunction()

include(${TESSARY_FUZZ_DIR}/targets.cmake)
