# The manual pages, the software centre's metadata, the package's documents, and
# the Debian package made from the install by CPack (scripts/package.sh).

# The date of PROJECT_VERSION: the manual pages, the metadata's release and the
# changelog carry it.
set(TOVRIK_RELEASE_DATE 2027-01-04)
set(TOVRIK_APP_ID org.example.tovrik)
set(TOVRIK_HOMEPAGE "https://tovrik.example.org/" CACHE STRING "The project's home page, for the package and the metadata")
set(TOVRIK_MAINTAINER "Tovrik maintainers <maintainers@users.noreply.c-seed-e97d82be.example>"
    CACHE STRING "The package's maintainer, \"Name <address>\"")
set(TOVRIK_SCREENSHOTS "${TOVRIK_HOMEPAGE}docs" CACHE STRING "Where the README's screenshots are published")
string(REGEX REPLACE " *<.*" "" TOVRIK_DEVELOPER "${TOVRIK_MAINTAINER}")

find_program(TOVRIK_GZIP gzip REQUIRED)
set(doc_dir ${PROJECT_BINARY_DIR}/doc)
set(compressed)
# gzip -9n: the smallest file, with no name or time inside, so a build is reproducible.
function(tovrik_gzip source target)
  add_custom_command(OUTPUT ${target}
    COMMAND ${TOVRIK_GZIP} -9nc ${source} > ${target}
    DEPENDS ${source} VERBATIM)
  set(compressed ${compressed} ${target} PARENT_SCOPE)
endfunction()

# Manual pages, with the version and date filled in.
foreach(page tovrik.1 tovrik-cli.1)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page} ${doc_dir}/${page} @ONLY)
  tovrik_gzip(${doc_dir}/${page} ${doc_dir}/${page}.gz)
  install(FILES ${doc_dir}/${page}.gz DESTINATION share/man/man1)
endforeach()

# The package's change log, in the form Debian's tools read.
execute_process(COMMAND date -u -R -d "${TOVRIK_RELEASE_DATE}" OUTPUT_VARIABLE TOVRIK_CHANGELOG_DATE
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(CONFIGURE OUTPUT ${doc_dir}/changelog CONTENT
"tovrik (${PROJECT_VERSION}) unstable; urgency=medium

  * The first packaged release: the QWK reader with its terminal, ZModem
    downloads and uploads, and tovrik-cli.

 -- ${TOVRIK_MAINTAINER}  ${TOVRIK_CHANGELOG_DATE}
" @ONLY)
tovrik_gzip(${doc_dir}/changelog ${doc_dir}/changelog.gz)
install(FILES ${doc_dir}/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION share/doc/tovrik)
add_custom_target(tovrik-docs ALL DEPENDS ${compressed})

# What software centres show.
configure_file(${PROJECT_SOURCE_DIR}/resources/desktop/tovrik.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/resources/${TOVRIK_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/resources/${TOVRIK_APP_ID}.metainfo.xml DESTINATION share/metainfo)

# The Debian package: what `cmake --install` puts under a prefix, under /usr.
# Its library dependencies are computed from the programs by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tovrik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TOVRIK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "read and answer BBS mail offline in QWK packets")
set(CPACK_PACKAGE_DESCRIPTION
"Tovrik reads and answers the mail of a bulletin board system (BBS) offline,
in the QWK packet format. It lists a packet's conferences and shows the
messages in its terminal the way a mail door does: ANSI colours, a pager, a
prompt line and one-key commands.

The same VT100/ANSI terminal dials the BBS over telnet and receives the mail
door's packets by ZModem by itself; replies are packed into a reply packet and
sent back the same way. The command-line companion tovrik-cli drives the
program's components for scripts.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TOVRIK_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not a library: the terminal's font, which a build without TOVRIK_BUNDLE_FONT
# takes from the system.
if(NOT TOVRIK_BUNDLE_FONT)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-dejavu-core)
endif()
include(CPack)
