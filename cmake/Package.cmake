# Install layout and the Debian package: the sampler, the companion, the request and response
# tools under bin/, their man pages under share/man/man1.
install(TARGETS apng-sampler apng-sample apng-request apng-response-to-png
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/apng-sampler)
set(CPACK_STRIP_FILES ON)

set(CPACK_PACKAGE_NAME apng-sampler)
set(CPACK_PACKAGE_VERSION ${APNG_SAMPLER_VERSION})
set(CPACK_PACKAGE_VENDOR "apng-sampler developers")
set(CPACK_PACKAGE_CONTACT "apng-sampler developers <apng-sampler@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "hardened APNG frame sampler and its companion tools")
set(CPACK_PACKAGE_DESCRIPTION
    "apng-sampler reads one request (an animated PNG, a loop limit and a time) on standard input, validates and decodes the file inside a confined process, and writes the picture shown at that time. apng-sample runs it for people: single samples to PNG, timelines, contact sheets, every frame, batches.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libpng16-16")
endif()
include(CPack)
