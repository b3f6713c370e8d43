# Packages made by CPack from the install rules (cmake/Install.cmake):
#   Linux:   a .deb (`make package`, or `cpack -G DEB` in a build folder)
#   Windows: a per-user NSIS installer (`cpack -G NSIS`, docs/windows.md)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR zelbo-pos)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_HOMEPAGE_URL https://quorvel.com)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tray companion for ZELBO point-of-sale computers")
set(CPACK_PACKAGE_DESCRIPTION
  "Quorvel keeps the ZELBO point-of-sale apps up to date: it finds ZELBO POS
and ZELBO Office, compares the installed versions with the latest releases,
downloads, verifies and starts their installers. It also watches the network
connection, the clock, the free disk space and the idle time, and keeps its
settings in an encrypted database. It lives in the notification area.")
set(CPACK_PACKAGE_CHECKSUM SHA256)
# Debian ships stripped executables; the debug build's symbols stay in the build folder.
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${QUORVEL_DIR_PERMISSIONS})

if(WIN32)
  include(${CMAKE_SOURCE_DIR}/cmake/windows/NsisPackage.cmake)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUORVEL_PACKAGE_RELEASE})
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUORVEL_PACKAGE_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # dpkg-shlibdeps turns the libraries the executable links into package dependencies (Qt
  # WebEngine's own brings its helper process, libqt6webenginecore6-bin); what it loads without
  # linking is named here: the SVG plug-ins that draw the window and tray icon.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
  # The vault's key lives in the Secret Service; the managed apps are Windows programs whose
  # installers are started with Wine.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "wine")
endif()

include(CPack)
