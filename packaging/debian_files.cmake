# Run by `cpack -G DEB` once the files to package are staged (the build's
# CPACK_PRE_BUILD_SCRIPTS), so that the package holds what Debian asks of
# one and a plain `cmake --install` stays as it is:
# - the manual page compressed with `gzip -9n` (no name, no time stamp, so
#   the same page always gives the same bytes);
# - usr/share/doc/vok/ with the copyright file, which carries the licence,
#   and the changelog, compressed the same way; the LICENSE and README.md
#   that `cmake --install` puts there are left out.
# Every file it makes gets mode 644 and every directory 755, whatever the
# umask of the user who builds the package.
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(man "${root}/share/man/man1/vok.1")
set(doc "${root}/share/doc/vok")
if(NOT EXISTS "${man}")
  message(FATAL_ERROR "the staged package has no ${man}")
endif()

# Writes SOURCE compressed into TARGET.
function(vok_gzip source target)
  execute_process(COMMAND "${CPACK_VOK_GZIP}" -9n -c "${source}" OUTPUT_FILE "${target}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip -9n ${source}: ${failed}")
  endif()
endfunction()

vok_gzip("${man}" "${man}.gz")
file(REMOVE "${man}")
file(MAKE_DIRECTORY "${doc}")
file(REMOVE "${doc}/LICENSE" "${doc}/README.md")
vok_gzip("${CPACK_VOK_SOURCE_DIR}/packaging/changelog" "${doc}/changelog.gz")
configure_file("${CPACK_VOK_SOURCE_DIR}/packaging/copyright" "${doc}/copyright" COPYONLY)

file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(path IN LISTS staged)
  if(IS_DIRECTORY "${path}")
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  elseif(NOT path MATCHES "/bin/[^/]*$")
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
