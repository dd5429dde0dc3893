# Run by `cpack -G DEB` once the files to package are staged (the build's
# CPACK_PRE_BUILD_SCRIPTS), so that each package holds what Debian asks of
# one and a plain `cmake --install` stays as it is:
# - in vok, the manual page compressed with `gzip -9n` (no name, no time
#   stamp, so the same page always gives the same bytes), and the LICENSE
#   and README.md that `cmake --install` puts in usr/share/doc/vok/ left out;
# - in libvok1 and libvok-dev, the library's files in usr/lib/TRIPLET/;
# - in every package, usr/share/doc/PACKAGE/ with the copyright file, which
#   carries the licence, and the changelog, compressed the same way.
# Every file it makes gets mode 644 and every directory 755, whatever the
# umask of the user who builds the package. CPACK_VOK_PACKAGES names the
# package of each component staged, as COMPONENT=PACKAGE.

# Writes SOURCE compressed into TARGET.
function(vok_gzip source target)
  execute_process(COMMAND "${CPACK_VOK_GZIP}" -9n -c "${source}" OUTPUT_FILE "${target}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip -9n ${source}: ${failed}")
  endif()
endfunction()

# Moves the library's files from usr/lib/ into usr/lib/TRIPLET/, where a
# Debian system keeps them for its architecture, and makes vok.pc and
# vokConfig.cmake again for their new place.
function(vok_multiarch root)
  set(to "${root}/lib/${CPACK_VOK_MULTIARCH}")
  file(GLOB entries LIST_DIRECTORIES true "${root}/lib/libvok*" "${root}/lib/pkgconfig" "${root}/lib/cmake")
  if(NOT CPACK_VOK_MULTIARCH OR NOT entries)
    return()
  endif()
  file(MAKE_DIRECTORY "${to}")
  foreach(entry IN LISTS entries)
    get_filename_component(name "${entry}" NAME)
    file(RENAME "${entry}" "${to}/${name}")
  endforeach()
  set(CMAKE_INSTALL_INCLUDEDIR include)
  set(CMAKE_INSTALL_LIBDIR "lib/${CPACK_VOK_MULTIARCH}")
  set(VOK_PC_TO_PREFIX ../../..)
  set(VOK_CMAKE_TO_PREFIX ../../../..)
  set(PROJECT_VERSION "${CPACK_VOK_VERSION}")
  string(REGEX REPLACE "[.].*" "" PROJECT_VERSION_MAJOR "${CPACK_VOK_VERSION}")
  if(EXISTS "${to}/pkgconfig/vok.pc")
    configure_file("${CPACK_VOK_SOURCE_DIR}/lib/vok.pc.in" "${to}/pkgconfig/vok.pc" @ONLY)
    configure_file("${CPACK_VOK_SOURCE_DIR}/lib/vokConfig.cmake.in" "${to}/cmake/vok/vokConfig.cmake" @ONLY)
  endif()
endfunction()

foreach(pair IN LISTS CPACK_VOK_PACKAGES)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 component)
  list(GET pair 1 package)
  set(root "${CPACK_TEMPORARY_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX}")
  if(NOT IS_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}/${component}")
    message(FATAL_ERROR "the package ${package} has nothing staged")
  endif()
  if(component STREQUAL "program")
    set(man "${root}/share/man/man1/vok.1")
    if(NOT EXISTS "${man}")
      message(FATAL_ERROR "the staged package has no ${man}")
    endif()
    vok_gzip("${man}" "${man}.gz")
    file(REMOVE "${man}" "${root}/share/doc/vok/LICENSE" "${root}/share/doc/vok/README.md")
  endif()
  if(component STREQUAL "library" OR component STREQUAL "development")
    vok_multiarch("${root}")
  endif()
  set(doc "${root}/share/doc/${package}")
  file(MAKE_DIRECTORY "${doc}")
  vok_gzip("${CPACK_VOK_SOURCE_DIR}/packaging/changelog" "${doc}/changelog.gz")
  configure_file("${CPACK_VOK_SOURCE_DIR}/packaging/copyright" "${doc}/copyright" COPYONLY)
endforeach()

file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(path IN LISTS staged)
  if(IS_SYMLINK "${path}")
    # libvok-dev's libvok.so leads to libvok1's file: nothing to change.
  elseif(IS_DIRECTORY "${path}")
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  elseif(NOT path MATCHES "/bin/[^/]*$")
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
