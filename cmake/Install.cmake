# What "cmake --install" puts under the prefix: the tool, its completion scripts where each shell
# looks for them, and one manual page per command. The scripts and the pages are made at build
# time from the built code itself (the scripts are what "tessary completion <shell>" prints, the
# pages come from the command table), so they always match the commands the binary has.
# The emulator is installed only when asked for by component ("--component emulator"), which is
# how its own package gets it.
include(GNUInstallDirs)

if(TARGET tessary)
  install(TARGETS tessary RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tessary)

  set(TESSARY_COMPLETION_DIR ${CMAKE_BINARY_DIR}/completions)
  set(completion_files)
  # shell, file name, directory under the data directory
  foreach(entry IN ITEMS "bash:tessary:bash-completion/completions" "zsh:_tessary:zsh/site-functions"
                         "fish:tessary.fish:fish/vendor_completions.d")
    string(REPLACE ":" ";" entry "${entry}")
    list(GET entry 0 shell)
    list(GET entry 1 file)
    list(GET entry 2 destination)
    set(out ${TESSARY_COMPLETION_DIR}/${file})
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:tessary> -DSHELL_NAME=${shell} -DOUTPUT=${out}
              -P ${CMAKE_CURRENT_LIST_DIR}/Completion.cmake
      DEPENDS tessary ${CMAKE_CURRENT_LIST_DIR}/Completion.cmake
      COMMENT "Writing the ${shell} completion script"
      VERBATIM)
    list(APPEND completion_files ${out})
    install(FILES ${out} DESTINATION ${CMAKE_INSTALL_DATADIR}/${destination} COMPONENT tessary)
  endforeach()
  add_custom_target(tessary-completions ALL DEPENDS ${completion_files})
endif()

if(TARGET tessary-docs)
  # Which pages exist is known only when the tool has run, so the build tracks a stamp file and
  # the whole directory is installed.
  set(TESSARY_MAN_DIR ${CMAKE_BINARY_DIR}/man/man1)
  set(man_stamp ${CMAKE_BINARY_DIR}/man/pages.stamp)
  add_custom_command(OUTPUT ${man_stamp}
    COMMAND tessary-docs ${TESSARY_MAN_DIR} ${man_stamp}
    DEPENDS tessary-docs
    COMMENT "Writing the manual pages"
    VERBATIM)
  add_custom_target(tessary-man ALL DEPENDS ${man_stamp})
  install(DIRECTORY ${TESSARY_MAN_DIR}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tessary
    FILES_MATCHING PATTERN "*.1")
endif()

if(TARGET tessary-emulator)
  install(TARGETS tessary-emulator RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT emulator
    EXCLUDE_FROM_ALL)
endif()
