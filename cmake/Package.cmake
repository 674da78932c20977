# Install layout and the Debian package: the sampler, its engine, the companion, the request
# and response tools under bin/ (the companion finds the sampler and the engine beside it),
# their man pages under share/man/man1, README.md, CHANGELOG.md and LICENSE under
# share/doc/apng-sampler.
install(TARGETS apng-sampler apng-sampler-engine apng-sample apng-request apng-response-to-png
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/apng-sampler)
# The licence of an ordinary install; the package says it in its copyright file instead.
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/apng-sampler COMPONENT licence)
set(CPACK_STRIP_FILES ON)

# The Maintainer field of the package, also its changelog's signature: the people who answer
# for this build of it. A packager who ships it sets their own:
#   cmake -S . -B build -DAPNG_PACKAGE_MAINTAINER="Jane Doe <jane@example.org>"
# The default names the project at the host of its repository, where its issues and its
# private vulnerability reports go (SECURITY.md); that address receives no mail.
set(APNG_PACKAGE_MAINTAINER "The apng-sampler developers <apng-sampler@users.noreply.github.com>"
    CACHE STRING "Maintainer field of the Debian package, \"Name <address>\"")
if(NOT APNG_PACKAGE_MAINTAINER MATCHES "^[^<>@]*[^<>@ ] <[^<>@ ]+@([^<>@ ]+)>$")
  message(FATAL_ERROR "APNG_PACKAGE_MAINTAINER must be \"Name <address>\", not \"${APNG_PACKAGE_MAINTAINER}\"")
endif()
string(TOLOWER "${CMAKE_MATCH_1}" maintainer_host)
# Names that no mail reaches: this machine, and the names reserved for tests and examples.
if(NOT maintainer_host MATCHES "[^.]\\.[a-z]"
   OR maintainer_host MATCHES "(^|\\.)(localhost|localdomain|local|invalid|test|example)$"
   OR maintainer_host MATCHES "^example\\.(com|net|org)$")
  message(FATAL_ERROR "APNG_PACKAGE_MAINTAINER must be an address mail can reach, not one at ${maintainer_host}")
endif()

set(CPACK_PACKAGE_NAME apng-sampler)
set(CPACK_PACKAGE_VERSION ${APNG_SAMPLER_VERSION})
set(CPACK_PACKAGE_VENDOR "The apng-sampler developers")
set(CPACK_PACKAGE_CONTACT "${APNG_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${APNG_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "hardened APNG frame sampler and its companion tools")
set(CPACK_PACKAGE_DESCRIPTION
    "apng-sampler reads one request (an animated PNG, a loop limit and a time) on
standard input, validates and decodes the file inside a confined process, and
writes the picture shown at that time. apng-sampler-engine, built from the same
sources and confined alike, answers a file's verdict with its reason, its
timeline and every frame. apng-sample runs them for people: single samples to
PNG, timelines, contact sheets, every frame, batches.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The font of a sheet's labels, which no library names; dpkg-shlibdeps adds the libraries.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core, libc6, libstdc++6, libgcc-s1, libpng16-16, libstb0, libfreetype6")
endif()

# What only the package holds: Debian's machine-readable copyright file, its changelog (one
# entry a version, pointing to CHANGELOG.md) and the lintian overrides of the static sampler
# and engine.
# They are a component of their own that a plain install leaves out; the package is the
# default component and this one, in one .deb, without the licence component.
find_program(GZIP gzip REQUIRED)
set(APNG_SAMPLER_RELEASE_DATE "Mon, 04 Jan 2027 00:00:00 +0000")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog CONTENT
"apng-sampler (${APNG_SAMPLER_VERSION}) unstable; urgency=medium

  * Release ${APNG_SAMPLER_VERSION}: the changes are listed in
    /usr/share/doc/apng-sampler/CHANGELOG.md.

 -- ${APNG_PACKAGE_MAINTAINER}  ${APNG_SAMPLER_RELEASE_DATE}
")
execute_process(COMMAND ${GZIP} -9nc ${CMAKE_BINARY_DIR}/packaging/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/apng-sampler COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES packaging/lintian-overrides RENAME apng-sampler
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT debian EXCLUDE_FROM_ALL)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified debian)
include(CPack)
