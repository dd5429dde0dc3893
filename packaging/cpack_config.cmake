# Read by cpack before it makes the packages (CPACK_PROJECT_CONFIG_FILE).
# libvok1's Depends are found here, with dpkg-shlibdeps on the built
# library, rather than by CPack, which would also give the package scripts
# that call ldconfig; libvok1 has ldconfig's trigger instead, as Debian
# asks (packaging/triggers).
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_VOK_LIBRARY_FILE)
  string(RANDOM LENGTH 8 run)
  set(dir "${CPACK_VOK_BINARY_DIR}/packaging/shlibdeps-${run}")
  file(MAKE_DIRECTORY "${dir}/debian")
  file(WRITE "${dir}/debian/control" "")
  execute_process(COMMAND dpkg-shlibdeps -O "${CPACK_VOK_LIBRARY_FILE}"
                  WORKING_DIRECTORY "${dir}" OUTPUT_VARIABLE found RESULT_VARIABLE failed
                  ERROR_VARIABLE why OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REMOVE_RECURSE "${dir}")
  if(failed OR NOT found MATCHES "shlibs:Depends=(.*)")
    message(FATAL_ERROR "dpkg-shlibdeps ${CPACK_VOK_LIBRARY_FILE}: ${why}")
  endif()
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
endif()
