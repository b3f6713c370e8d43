# What `cmake --install` puts where, and so what the packages of cmake/Package.cmake carry.
#
# Linux (FHS, prefix /usr in the .deb):
#   bin/quorvel
#   share/applications/quorvel.desktop
#   share/icons/hicolor/<N>x<N>/apps/quorvel.png, share/icons/hicolor/scalable/apps/quorvel.svg
#   share/man/man1/quorvel.1.gz
#   share/doc/quorvel/{README.md,copyright,changelog.Debian.gz}
# Windows (the per-user installer's folder):
#   bin/quorvel.exe with every DLL, plug-in and WebEngine file it needs beside it
include(GNUInstallDirs)

# 0755 for every folder install makes, whatever the umask of the person building.
set(QUORVEL_DIR_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${QUORVEL_DIR_PERMISSIONS})

if(WIN32)
  # The executable, and the libraries found by walking its imports (vcpkg's OpenSSL,
  # SQLCipher, LZ4, expat, zlib..., and Qt's); Windows' own DLLs stay out.
  install(TARGETS quorvel
    RUNTIME_DEPENDENCIES
      PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
      POST_EXCLUDE_REGEXES ".*[/\\\\][Ss][Yy][Ss][Tt][Ee][Mm]32[/\\\\].*"
      DIRECTORIES ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/vcpkg_installed/x64-windows/bin
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Qt's deployment tool (windeployqt) adds what is loaded without being imported: the plug-ins,
  # QtWebEngineProcess.exe and the WebEngine resources.
  qt_generate_deploy_app_script(TARGET quorvel OUTPUT_SCRIPT QUORVEL_DEPLOY_SCRIPT
    NO_COMPILER_RUNTIME NO_UNSUPPORTED_PLATFORM_ERROR)
  install(SCRIPT ${QUORVEL_DEPLOY_SCRIPT})
  # The MSVC run-time DLLs, app-local: a per-user install cannot run the system-wide redistributable.
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${CMAKE_INSTALL_BINDIR})
  include(InstallRequiredSystemLibraries)
  return()
endif()

install(TARGETS quorvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# ---------------------------------------------------------------- Linux desktop integration
install(FILES ${CMAKE_SOURCE_DIR}/res/linux/quorvel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The icon theme's usual sizes, rendered from the program's SVG icon at build time (rsvg-convert,
# package librsvg2-bin), plus the SVG itself for any other size.
find_program(QUORVEL_RSVG_CONVERT rsvg-convert REQUIRED)
set(QUORVEL_ICON_SVG ${CMAKE_SOURCE_DIR}/ui/src/assets/quorvel-icon.svg)
set(QUORVEL_ICON_SIZES 16 22 24 32 48 64 128 256)
set(QUORVEL_ICON_PNGS)
foreach(size ${QUORVEL_ICON_SIZES})
  set(png ${CMAKE_BINARY_DIR}/generated/icons/${size}x${size}/quorvel.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/icons/${size}x${size}
    COMMAND ${QUORVEL_RSVG_CONVERT} --width ${size} --height ${size} --format png --output ${png} ${QUORVEL_ICON_SVG}
    DEPENDS ${QUORVEL_ICON_SVG}
    COMMENT "Rendering the ${size} px icon")
  list(APPEND QUORVEL_ICON_PNGS ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${QUORVEL_ICON_SVG} RENAME quorvel.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The manual page and the Debian changelog, compressed as Debian wants them: gzip -9 without
# name or time stamp, so the same input gives the same bytes.
find_program(QUORVEL_GZIP gzip REQUIRED)
set(QUORVEL_MAN_GZ ${CMAKE_BINARY_DIR}/generated/quorvel.1.gz)
add_custom_command(OUTPUT ${QUORVEL_MAN_GZ}
  COMMAND ${QUORVEL_GZIP} -9nc ${CMAKE_SOURCE_DIR}/res/linux/quorvel.1 > ${QUORVEL_MAN_GZ}
  DEPENDS ${CMAKE_SOURCE_DIR}/res/linux/quorvel.1
  COMMENT "Compressing the manual page")

# One changelog entry for the packaged version, dated by the last commit when there is one.
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%cD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE QUORVEL_CHANGELOG_DATE
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT QUORVEL_CHANGELOG_DATE)
  string(TIMESTAMP QUORVEL_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
set(QUORVEL_PACKAGE_MAINTAINER "zelbo-pos <maintainers@zelbo-pos.invalid>" CACHE STRING
  "Name <address> of whoever answers for the Linux package (Maintainer field, changelog)")
set(QUORVEL_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the package for this version")
configure_file(${CMAKE_SOURCE_DIR}/res/linux/changelog.Debian.in ${CMAKE_BINARY_DIR}/generated/changelog.Debian @ONLY)
set(QUORVEL_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/generated/changelog.Debian.gz)
add_custom_command(OUTPUT ${QUORVEL_CHANGELOG_GZ}
  COMMAND ${QUORVEL_GZIP} -9nc ${CMAKE_BINARY_DIR}/generated/changelog.Debian > ${QUORVEL_CHANGELOG_GZ}
  DEPENDS ${CMAKE_BINARY_DIR}/generated/changelog.Debian
  COMMENT "Compressing the Debian changelog")

add_custom_target(quorvel_install_files ALL DEPENDS ${QUORVEL_ICON_PNGS} ${QUORVEL_MAN_GZ} ${QUORVEL_CHANGELOG_GZ})

install(FILES ${QUORVEL_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/res/linux/copyright ${QUORVEL_CHANGELOG_GZ}
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
