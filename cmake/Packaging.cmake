# What `cmake --install` puts where, the files a desktop needs beside the programs, and
# the Debian package (`make package`). The package's version is the project's version;
# the changelog and the AppStream releases must name it as their newest entry.
include(GNUInstallDirs)

set(MORVELA_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/morvela)
set(MORVELA_APP_ID org.example.morvela)
set(MORVELA_DEB_RELEASE 1)  # the Debian revision of this version's package
set(MORVELA_GENERATED ${CMAKE_BINARY_DIR}/generated-data)
# Directories that the install creates are 0755 whatever the umask, as a package needs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                WORLD_READ WORLD_EXECUTE)

find_program(MORVELA_SCDOC scdoc REQUIRED)
find_program(MORVELA_RSVG rsvg-convert REQUIRED)
find_program(MORVELA_GZIP gzip REQUIRED)
find_program(MORVELA_PERL perl REQUIRED)

# The newest entries of the changelog and of the AppStream releases name this version;
# the changelog's date is the date of the manual pages.
find_program(MORVELA_PARSECHANGELOG dpkg-parsechangelog REQUIRED)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
                                                              ${CMAKE_SOURCE_DIR}/data/${MORVELA_APP_ID}.metainfo.xml)
foreach(field Version Timestamp)
  execute_process(COMMAND ${MORVELA_PARSECHANGELOG} -l ${CMAKE_SOURCE_DIR}/packaging/changelog -S ${field}
                  OUTPUT_VARIABLE changelog_${field} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endforeach()
if(NOT changelog_Version STREQUAL "${PROJECT_VERSION}-${MORVELA_DEB_RELEASE}")
  message(FATAL_ERROR "packaging/changelog must begin with an entry for ${PROJECT_VERSION}-${MORVELA_DEB_RELEASE}, "
                      "the project's version; it begins with ${changelog_Version}")
endif()
file(READ ${CMAKE_SOURCE_DIR}/data/${MORVELA_APP_ID}.metainfo.xml metainfo)
if(NOT metainfo MATCHES "<releases>[ \t\r\n]*<release version=\"${PROJECT_VERSION}\"")
  message(FATAL_ERROR "data/${MORVELA_APP_ID}.metainfo.xml must list release ${PROJECT_VERSION} first")
endif()

# ---- files made by the build ----

set(icon_png ${MORVELA_GENERATED}/icons/morvela.png)
add_custom_command(OUTPUT ${icon_png}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${MORVELA_GENERATED}/icons
                   COMMAND ${MORVELA_RSVG} -w 256 -h 256 -o ${icon_png} ${CMAKE_SOURCE_DIR}/data/icons/morvela.svg
                   DEPENDS ${CMAKE_SOURCE_DIR}/data/icons/morvela.svg
                   COMMENT "Icon: morvela.png, 256 px")

# Manual pages: scdoc source to groff, compressed as Debian installs them.
set(manpages)
foreach(page morvela morvela-export)
  foreach(lang en zh_CN)
    set(source ${CMAKE_SOURCE_DIR}/data/man/${page}.1.${lang}.scd)
    set(roff ${MORVELA_GENERATED}/man/${lang}/${page}.1)
    add_custom_command(OUTPUT ${roff} ${roff}.gz
                       COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DOUTPUT=${roff} -DVERSION=${PROJECT_VERSION}
                               -DDATE_EPOCH=${changelog_Timestamp}
                               -DSCDOC=${MORVELA_SCDOC} -DPERL=${MORVELA_PERL} -DGZIP=${MORVELA_GZIP}
                               -DCJK_ROFF=${CMAKE_SOURCE_DIR}/packaging/cjk-roff -P ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake
                       DEPENDS ${source} ${CMAKE_SOURCE_DIR}/packaging/cjk-roff ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake
                               ${CMAKE_SOURCE_DIR}/packaging/changelog
                       COMMENT "Manual page ${page}(1), ${lang}")
    list(APPEND manpages ${roff}.gz)
    if(lang STREQUAL "en")
      install(FILES ${roff}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    else()
      install(FILES ${roff}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/${lang}/man1)
    endif()
  endforeach()
endforeach()

set(changelog_gz ${MORVELA_GENERATED}/changelog.Debian.gz)
add_custom_command(OUTPUT ${changelog_gz}
                   COMMAND ${MORVELA_GZIP} -9n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${changelog_gz}
                   DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
                   COMMENT "changelog.Debian.gz")

add_custom_target(morvela_data_files ALL DEPENDS ${icon_png} ${manpages} ${changelog_gz})

# The bash completion comes from the command-line tool's folder; until it is there, a
# completion of file names keeps the installed tree whole.
file(GLOB completion CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/completion/morvela-export.bash)
if(NOT completion)
  set(completion ${MORVELA_GENERATED}/completion/morvela-export)
  file(WRITE ${completion} "# bash completion for morvela-export: file names until the tool's own is installed\n"
                           "complete -o default -o bashdefault morvela-export\n")
endif()

# ---- what is installed ----

install(TARGETS morvela-export RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${completion} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        RENAME morvela-export)
# The licence is in copyright, as Debian keeps it.
install(FILES README.md DESTINATION ${MORVELA_DOC_DIR})
install(FILES docs/main-window.png docs/settings-dialog.png DESTINATION ${MORVELA_DOC_DIR}/docs)  # the README's pictures
install(FILES packaging/copyright ${changelog_gz} DESTINATION ${MORVELA_DOC_DIR})
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME morvela)

if(MORVELA_GUI)
  # The window icon, compiled in so that the window has it wherever the program runs.
  qt_add_resources(morvela morvela_icon PREFIX /icons BASE ${MORVELA_GENERATED}/icons FILES ${icon_png})
  target_compile_definitions(morvela PRIVATE MORVELA_VERSION="${PROJECT_VERSION}")

  install(TARGETS morvela RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES data/${MORVELA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
  install(FILES data/${MORVELA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
  install(FILES data/icons/morvela.svg DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
  install(FILES ${icon_png} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/256x256/apps)
  install(FILES data/mime/morvela.xml DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/mime/packages)
endif()

# ---- the Debian package ----

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvela)
set(CPACK_PACKAGE_VENDOR "Morvela 开发组")
set(CPACK_PACKAGE_CONTACT "Morvela 开发组 <morvela@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "export tables of Access and FoxPro databases as web pages")
# CPack puts the summary first; this is the long description under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Morvela opens a Microsoft Access database (an .mdb file of Access 97 to
2003, or an unencrypted .accdb file) or a folder of FoxPro, dBase and Visual
FoxPro tables (.dbf files with their memo files), lists its tables, shows
the chosen one in an editable grid and exports it as an HTML document. The
window is in Simplified Chinese.

The command-line tool morvela-export lists, dumps, exports and edits tables
with the same engine, for scripts. No Jet engine or Windows is needed.")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${MORVELA_DEB_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.example.org/morvela/")
# Qt and the C++ runtime from the libraries the programs link (dpkg-shlibdeps); the
# window needs a Chinese font with the Song style, and Qt's Chinese translations give
# its standard buttons and file dialog the window's language.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-arphic-uming")
# The libraries the engine loads rather than links (cmake/LoadedLibraries.cmake) are not
# seen by dpkg-shlibdeps; each is found as it would find it: the package that holds the
# library's file, and the dependency that package's shlibs file gives for its soname.
find_program(MORVELA_DPKG_QUERY dpkg-query)
get_property(loaded GLOBAL PROPERTY MORVELA_LOADED_LIBRARIES)
if(MORVELA_DPKG_QUERY)
  foreach(entry IN LISTS loaded)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 library)
    list(GET entry 1 soname)
    # Debian registers some libraries under /lib, which /usr/lib merges with.
    string(REGEX REPLACE "^/usr/lib/" "/lib/" other "${library}")
    execute_process(COMMAND ${MORVELA_DPKG_QUERY} -S "${library}" OUTPUT_VARIABLE owner RESULT_VARIABLE failed
                    ERROR_QUIET)
    if(failed)
      execute_process(COMMAND ${MORVELA_DPKG_QUERY} -S "${other}" OUTPUT_VARIABLE owner RESULT_VARIABLE failed
                      ERROR_QUIET)
    endif()
    string(REGEX MATCH "^[^:,]+(:[a-z0-9]+)?" package "${owner}")
    if(NOT failed AND package)
      execute_process(COMMAND ${MORVELA_DPKG_QUERY} --control-path ${package} shlibs OUTPUT_VARIABLE shlibs
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    # libcrypto.so.3 is "libcrypto 3 <dependency>" in the shlibs file.
    string(REGEX MATCH "^(.+)\.so\.(.+)$" _ "${soname}")
    set(relation "")
    if(shlibs AND EXISTS "${shlibs}")
      file(STRINGS "${shlibs}" lines REGEX "^${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ")
      if(lines)
        list(GET lines 0 line)
        string(REGEX MATCH "^[^ ]+ [^ ]+ (.+)$" _ "${line}")
        set(relation "${CMAKE_MATCH_1}")
      endif()
    endif()
    if(NOT relation)
      message(FATAL_ERROR "the Debian package that provides ${soname} (${library}) was not found")
    endif()
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${relation}")
  endforeach()
endif()
if(MORVELA_GUI)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/StripForPackage.cmake)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
