# The Debian packages (one per tool), the manual pages and the documents that
# every package carries.

# The release date of the manual pages: the latest changelog entry's.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog trailers REGEX "^ -- ")
list(GET trailers 0 latest)
if(NOT latest MATCHES "  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "packaging/changelog: no date in its latest entry's trailer: ${latest}")
endif()
set(day ${CMAKE_MATCH_1})
set(year ${CMAKE_MATCH_3})
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${CMAKE_MATCH_2} month)
math(EXPR month "${month} + 1")
string(REGEX REPLACE "^([0-9])$" "0\\1" month ${month})
string(REGEX REPLACE "^([0-9])$" "0\\1" day ${day})
set(PEEKTOOLS_DATE ${year}-${month}-${day})

# Whoever builds the package is its maintainer.
set(PEEKTOOLS_MAINTAINER "The peektools authors <authors@peektools.example.org>" CACHE STRING
    "Maintainer of the Debian package: a name and a mail address")

# Each tool is a Debian package of its own; dh_typelibneeds and its sequence are
# the debhelper package. An install component per package.
set(peektools_packages patchpeek chunkmend typelibneeds debhelper)
set(package_of_patchpeek patchpeek)
set(package_of_chunkmend chunkmend)
set(package_of_typelibneeds typelibneeds)
set(package_of_debhelper dh-typelibneeds)

# Manual pages, with the version filled in and compressed reproducibly;
# chunkmend-movbe shares chunkmend's page through a link. dh_typelibneeds carries
# its manual as POD, as debhelper's own commands do.
find_program(GZIP gzip REQUIRED)
find_program(POD2MAN pod2man REQUIRED)
foreach(page IN ITEMS patchpeek typelibneeds chunkmend)
  configure_file(man/${page}.1.in ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
endforeach()
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/dh_typelibneeds.1
  COMMAND ${POD2MAN} --section=1 --center=Debhelper "--release=peektools ${PROJECT_VERSION}"
    --date=${PEEKTOOLS_DATE} --name=DH_TYPELIBNEEDS --utf8
    ${CMAKE_CURRENT_SOURCE_DIR}/typelibneeds/debian/dh_typelibneeds.in ${CMAKE_BINARY_DIR}/man/dh_typelibneeds.1
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/typelibneeds/debian/dh_typelibneeds.in VERBATIM)
set(man_pages)
foreach(page IN ITEMS patchpeek typelibneeds chunkmend dh_typelibneeds)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.1.gz
    COMMAND ${GZIP} -9n -c ${CMAKE_BINARY_DIR}/man/${page}.1 > ${CMAKE_BINARY_DIR}/man/${page}.1.gz
    DEPENDS ${CMAKE_BINARY_DIR}/man/${page}.1 VERBATIM)
  list(APPEND man_pages ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
endforeach()
# The changelog and copyright, in Debian's formats, in each package.
# Each entry names its own author: the file is copied as it is.
configure_file(packaging/changelog ${CMAKE_BINARY_DIR}/packaging/changelog COPYONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${GZIP} -9n -c ${CMAKE_BINARY_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(documentation ALL DEPENDS ${man_pages} ${CMAKE_BINARY_DIR}/packaging/changelog.gz)

set(man_dir ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/man/patchpeek.1.gz DESTINATION ${man_dir} COMPONENT patchpeek)
install(FILES ${CMAKE_BINARY_DIR}/man/chunkmend.1.gz DESTINATION ${man_dir} COMPONENT chunkmend)
install(CODE "file(CREATE_LINK chunkmend.1.gz
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${man_dir}/chunkmend-movbe.1.gz\" SYMBOLIC)"
  COMPONENT chunkmend)
install(FILES ${CMAKE_BINARY_DIR}/man/typelibneeds.1.gz DESTINATION ${man_dir} COMPONENT typelibneeds)
install(FILES ${CMAKE_BINARY_DIR}/man/dh_typelibneeds.1.gz DESTINATION ${man_dir} COMPONENT debhelper)
foreach(component IN LISTS peektools_packages)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz packaging/copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package_of_${component}}
          COMPONENT ${component})
endforeach()

# The Debian packages, one per tool: cpack -G DEB in the build tree.
set(CPACK_PACKAGE_NAME peektools)
set(CPACK_PACKAGE_CONTACT "${PEEKTOOLS_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PEEKTOOLS_MAINTAINER}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
# CPack's default summary, which CPackDeb leaves out: each package's description
# below starts with its own synopsis.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
set(CPACK_COMPONENTS_ALL ${peektools_packages})
set(CPACK_DEBIAN_PACKAGE_SOURCE peektools)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# Installed under DESTDIR with the real prefix: rpm's typelib.attr names /usr/bin/typelibneeds.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
foreach(component IN LISTS peektools_packages)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package_of_${component}})
  set(CPACK_DEBIAN_${upper}_FILE_NAME DEB-DEFAULT)
  # These files came in one package, peektools, before 0.3.0.
  set(CPACK_DEBIAN_${upper}_PACKAGE_BREAKS "peektools (<< 0.3.0)")
  set(CPACK_DEBIAN_${upper}_PACKAGE_REPLACES "peektools (<< 0.3.0)")
endforeach()
set(CPACK_DEBIAN_PATCHPEEK_DESCRIPTION "prints and checks the header of bsdiff-style binary patches
patchpeek prints the header of a bsdiff-family binary patch file: the
block lengths and their encodings, the old and new file lengths and the
file metadata. patchpeek --check tells whether each patch is whole.")
set(CPACK_DEBIAN_CHUNKMEND_DESCRIPTION "repair of the length of PNG iTXt chunks
chunkmend finds the true length of a PNG file's iTXt chunks by a
CRC-guided search and repairs it, in place or as a filter.
chunkmend-movbe is the same program built for processors with MOVBE.")
set(CPACK_DEBIAN_TYPELIBNEEDS_DESCRIPTION "lists what GObject Introspection typelibs and programs need
typelibneeds lists the shared libraries and typelibs that a GObject
Introspection namespace or typelib file needs, and what Python and
JavaScript (gjs) programs and resource bundles load. It is rpm's
dependency generator for typelibs and the programs that use them.")
set(CPACK_DEBIAN_DEBHELPER_DESCRIPTION "debhelper command that fills gir1.2 dependencies
dh_typelibneeds fills the gir:Depends and gir:Recommends substitution
variables of each binary package with the gir1.2 packages that its
typelibs, programs and resource bundles need. Build-Depends on
dh-sequence-typelibneeds runs it before dh_gencontrol.")
set(CPACK_DEBIAN_DEBHELPER_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DEBHELPER_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_TYPELIBNEEDS_PACKAGE_SECTION devel)
# The command loads debhelper's and dpkg's Perl modules and runs typelibneeds.
set(CPACK_DEBIAN_DEBHELPER_PACKAGE_DEPENDS
    "debhelper (>= 13), libdpkg-perl, typelibneeds (>= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEBHELPER_PACKAGE_PROVIDES "dh-sequence-typelibneeds")
include(CPack)
