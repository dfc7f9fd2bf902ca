# What is installed, and the Debian package made of it:
#   cmake --build build --target package
# A packager names themselves with -DPOCHIFUDE_MAINTAINER="Name <address>".

set(POCHIFUDE_MAINTAINER "Pochifude developers <developers@pochifude.org>"
    CACHE STRING "The package's maintainer, a name and a mail address")

include(GNUInstallDirs)
find_program(GZIP gzip REQUIRED)

# The changelog and the manual pages carry the release date the AppStream
# metadata gives this version, so that a rebuild makes the same files and a
# version without its release entry does not go out.
set(metainfo ${CMAKE_CURRENT_SOURCE_DIR}/resources/org.pochifude.Pochifude.metainfo.xml)
file(READ ${metainfo} text)
string(REPLACE "." "\\." version_pattern ${PROJECT_VERSION})
if(NOT text MATCHES "<release version=\"${version_pattern}\" date=\"([0-9]+-[0-9]+-[0-9]+)\"")
  message(FATAL_ERROR "${metainfo} has no <release> entry for version ${PROJECT_VERSION}")
endif()
set(POCHIFUDE_RELEASE_DATE ${CMAKE_MATCH_1})
execute_process(COMMAND date -u -R -d ${POCHIFUDE_RELEASE_DATE}
                OUTPUT_VARIABLE POCHIFUDE_RELEASE_TIME OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)

# The copyright file in Debian's machine-readable format, made from LICENSE
# so that the two cannot differ: its terms are the licence text, its list of
# third-party libraries the comment.
set(license_file ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${metainfo} ${license_file})
file(READ ${license_file} license)
string(FIND "${license}" "Third-party components" split)
string(SUBSTRING "${license}" 0 ${split} terms)
string(SUBSTRING "${license}" ${split} -1 third_party)
if(split LESS 0 OR NOT terms MATCHES "Copyright \\(C\\) ([^\n]+)\\. All rights reserved")
  message(FATAL_ERROR "${license_file}: no copyright line or no third-party section")
endif()
set(POCHIFUDE_COPYRIGHT ${CMAKE_MATCH_1})
# Continuation lines of a field: indented by one space, empty ones as " .".
function(pochifude_field_text out text)
  string(STRIP "${text}" text)
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text " ${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
pochifude_field_text(POCHIFUDE_LICENSE_TERMS "${terms}")
pochifude_field_text(POCHIFUDE_THIRD_PARTY "${third_party}")
configure_file(packaging/copyright.in packaging/copyright @ONLY)

# Changelog and manual pages, compressed as Debian wants them: the most
# compression, no name or time stamp in the gzip header.
set(compressed)
foreach(file packaging/changelog man/pochifude.1 man/pochifude-batch.1)
  configure_file(${file}.in ${file} @ONLY)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${file}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${GZIP} -9nkf ${CMAKE_CURRENT_BINARY_DIR}/${file}
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${file}
    VERBATIM)
  list(APPEND compressed ${out})
endforeach()
add_custom_target(pochifude_docs ALL DEPENDS ${compressed})

install(TARGETS pochifude pochifude-batch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES resources/org.pochifude.Pochifude.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES resources/org.pochifude.Pochifude.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size ${ICON_SIZES})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}/pochifude.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/pochifude.1.gz ${CMAKE_CURRENT_BINARY_DIR}/man/pochifude-batch.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pochifude)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${POCHIFUDE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Lays out and prints New Year money envelopes (お年玉袋)")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Lays out and prints the front of a Japanese New Year money envelope:\n"
    "a title and one or two names set vertically, optionally over a picture.\n"
    "pochifude-batch prints a whole list of names in one go.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Proprietary, so outside Debian's main archive area.
set(CPACK_DEBIAN_PACKAGE_SECTION non-free/graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded when first needed (print/CupsLibrary.cpp), so not among the
# libraries the programs name for the computed dependencies.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcups2")
# Qt's Wayland platform, so that the window runs natively on a Wayland
# desktop; the Qt 6 front end of an input method, so that names can be typed
# in Japanese (ibus's is part of Qt itself, fcitx's come separately).
string(CONCAT CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "qt6-wayland, fcitx5-frontend-qt6 | ibus | fcitx-frontend-qt6, "
    "fonts-noto-cjk, fonts-ipaexfont, fonts-kouzan-mouhitsu, fonts-aoyagi-kouzan-t, fonts-aoyagi-soseki, cups")
set(CPACK_STRIP_FILES ON)
include(CPack)
