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
  # the whole directory is installed. man/man1 holds the pages as written (the man-page test reads
  # them); what is installed are their gzip-compressed copies in man/man1.gz, as man reads them and
  # Debian requires. "gzip -n" leaves out the name and time, so a rebuild makes the same bytes.
  set(TESSARY_MAN_DIR ${CMAKE_BINARY_DIR}/man/man1)
  set(TESSARY_MAN_GZ_DIR ${CMAKE_BINARY_DIR}/man/man1.gz)
  set(man_stamp ${CMAKE_BINARY_DIR}/man/pages.stamp)
  add_custom_command(OUTPUT ${man_stamp}
    COMMAND tessary-docs ${TESSARY_MAN_DIR} ${man_stamp}.tmp
    COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && for page in \"$2\"/*.1; do \
gzip -9nc \"$page\" >\"$1/\${page##*/}.gz\" || exit 1; done" sh ${TESSARY_MAN_GZ_DIR} ${TESSARY_MAN_DIR}
    COMMAND ${CMAKE_COMMAND} -E rename ${man_stamp}.tmp ${man_stamp}
    DEPENDS tessary-docs
    COMMENT "Writing the manual pages"
    VERBATIM)
  add_custom_target(tessary-man ALL DEPENDS ${man_stamp})
  install(DIRECTORY ${TESSARY_MAN_GZ_DIR}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tessary
    FILES_MATCHING PATTERN "*.1.gz")
endif()

# Each package's copyright file, where Debian looks for it. The project has not stated the terms
# it is distributed under; TESSARY_LICENSE (a short name) and TESSARY_LICENSE_TEXT say them when
# it does.
set(TESSARY_LICENSE "unstated" CACHE STRING "Short name of the license the packages state")
set(TESSARY_LICENSE_TEXT "The authors have not stated the terms under which this software is distributed."
  CACHE STRING "Text of the license the packages state")
set(TESSARY_CONTACT "Tessary CLI developers <tessary-cli@example.org>")
string(REPLACE "\n" "\n " license_text " ${TESSARY_LICENSE_TEXT}")
foreach(package IN ITEMS tessary tessary-emulator)
  # Header-only libraries compiled into the binaries; the shared ones come with their own packages.
  set(embedded "nlohmann/json (Copyright 2013-2022 Niels Lohmann)")
  if(package STREQUAL "tessary-emulator")
    string(APPEND embedded " and cpp-httplib (Copyright Yuji Hirose)")
  endif()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/doc/${package}/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${package}
Upstream-Contact: ${TESSARY_CONTACT}
Comment: Compiled into the binary: ${embedded}, each under the MIT license
 below.

Files: *
Copyright: Tessary CLI developers
License: ${TESSARY_LICENSE}

License: ${TESSARY_LICENSE}
${license_text}

License: MIT
 Permission is hereby granted, free of charge, to any person obtaining a copy of this software
 and associated documentation files (the \"Software\"), to deal in the Software without
 restriction, including without limitation the rights to use, copy, modify, merge, publish,
 distribute, sublicense, and/or sell copies of the Software, and to permit persons to whom the
 Software is furnished to do so, subject to the following conditions:
 .
 The above copyright notice and this permission notice shall be included in all copies or
 substantial portions of the Software.
 .
 THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING
 BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND
 NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM,
 DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
 OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.
" @ONLY)
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/doc/tessary/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tessary
  COMPONENT tessary)

if(TARGET tessary-emulator)
  install(TARGETS tessary-emulator RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT emulator
    EXCLUDE_FROM_ALL)
  # How to run it, with the accounts, the test hooks and the data directory; compressed, as
  # Debian wants documentation of more than a few kilobytes.
  set(readme_gz ${CMAKE_BINARY_DIR}/doc/tessary-emulator/README.md.gz)
  add_custom_command(OUTPUT ${readme_gz}
    COMMAND sh -c "gzip -9nc \"$1\" >\"$2\"" sh ${CMAKE_SOURCE_DIR}/emulator/README.md ${readme_gz}
    DEPENDS ${CMAKE_SOURCE_DIR}/emulator/README.md
    COMMENT "Compressing the emulator's README"
    VERBATIM)
  add_custom_target(tessary-emulator-doc ALL DEPENDS ${readme_gz})
  install(FILES ${readme_gz} ${CMAKE_BINARY_DIR}/doc/tessary-emulator/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tessary-emulator COMPONENT emulator EXCLUDE_FROM_ALL)
endif()
