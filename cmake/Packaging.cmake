# Debian packages through CPack, one per install component: "tessary" (the tool, its completion
# scripts, its gzip-compressed manual pages and its copyright file) and "tessary-emulator" (with
# its README and copyright file); cmake/Install.cmake says where each file goes. scripts/package builds them from a Release
# build. The version is the project's own (project(VERSION) in the top CMakeLists.txt), the same
# one the binary reports with --version.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessary)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tessary")
set(CPACK_PACKAGE_CONTACT "${TESSARY_CONTACT}")
set(CPACK_STRIP_FILES ON)

set(CPACK_COMPONENTS_ALL tessary emulator)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TESSARY_DOCS_URL}")
# Library dependencies are read from the binaries with dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_TESSARY_PACKAGE_NAME tessary)
# The first line of each description is the package's summary, the rest its long description.
# (CPACK_PACKAGE_DESCRIPTION_SUMMARY stays unset: CPack would put it above every package's text.)
set(CPACK_DEBIAN_TESSARY_DESCRIPTION "Command-line tool for Tessary apps
Sign in, manage apps, pull and push their configuration, manage users, secrets and the
access list, follow logs, run functions and generate schemas. Includes bash, zsh and fish
completion and a manual page for every command.")
set(CPACK_DEBIAN_EMULATOR_PACKAGE_NAME tessary-emulator)
set(CPACK_DEBIAN_EMULATOR_DESCRIPTION "Local stand-in for the Tessary admin API and the Vellor cloud API
Serves both APIs on the loopback interface with its state in a data directory, for trying the
tessary tool and for testing it without a network.")

include(CPack)
