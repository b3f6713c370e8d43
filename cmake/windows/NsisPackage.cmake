# The per-user NSIS installer's settings (included by cmake/Package.cmake on Windows, and by the
# installer test in tests/package/nsis, which builds it on Linux around a stand-in program).
set(CPACK_GENERATOR NSIS)
# Our own script (cmake/windows/NSIS.template.in): CPack's stock one asks for administrator
# rights and writes to HKLM; this one installs for the current user only.
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
set(CPACK_PACKAGE_INSTALL_DIRECTORY Quorvel)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Quorvel)
set(CPACK_NSIS_PACKAGE_NAME Quorvel)
set(CPACK_NSIS_DISPLAY_NAME Quorvel)
get_filename_component(CPACK_NSIS_MUI_ICON ${CMAKE_CURRENT_LIST_DIR}/../../res/windows/quorvel.ico ABSOLUTE)
set(CPACK_NSIS_URL_INFO_ABOUT ${CPACK_PACKAGE_HOMEPAGE_URL})
set(CPACK_PACKAGE_FILE_NAME QuorvelSetup-${PROJECT_VERSION})
# Where the program keeps each user's data, and the Credential Manager entry of its vault key:
# removed by the uninstaller only when asked (docs/windows.md).
set(CPACK_NSIS_QUORVEL_IDENTIFIER com.zelbo-pos.quorvel)
# The credential's name and user name as the program writes them, read from the program's own
# definition: the uninstaller deletes a credential of that name only when its user name matches.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../../src/db/key_vault.h QUORVEL_KEY_VAULT_LINES
     REGEX "credential_(target|account) = ")
string(REGEX MATCH "credential_target = \"([^\"]+)\"" QUORVEL_MATCHED "${QUORVEL_KEY_VAULT_LINES}")
set(CPACK_NSIS_QUORVEL_CREDENTIAL "${CMAKE_MATCH_1}")
string(REGEX MATCH "credential_account = \"([^\"]+)\"" QUORVEL_MATCHED "${QUORVEL_KEY_VAULT_LINES}")
set(CPACK_NSIS_QUORVEL_CREDENTIAL_ACCOUNT "${CMAKE_MATCH_1}")
if(NOT CPACK_NSIS_QUORVEL_CREDENTIAL OR NOT CPACK_NSIS_QUORVEL_CREDENTIAL_ACCOUNT)
  message(FATAL_ERROR "src/db/key_vault.h names no credential_target or credential_account")
endif()
