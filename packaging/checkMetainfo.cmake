# cmake -DBUILD_DIR=... -DPREFIX=... -DVERSION=... -DVALIDATE=appstreamcli -P checkMetainfo.cmake
# Installs the build into PREFIX and checks its AppStream metadata: installed
# under the program's name, which is also the desktop entry's and the
# window's app id, launching that entry, with this release, and valid to
# appstreamcli.
include(${CMAKE_CURRENT_LIST_DIR}/installBuild.cmake)
set(metainfo ${PREFIX}/share/metainfo/nuvex-updater.metainfo.xml)
if(NOT EXISTS ${metainfo})
    message(FATAL_ERROR "not installed: ${metainfo}")
endif()
file(READ ${metainfo} text)
if(NOT text MATCHES "<id>nuvex-updater</id>")
    message(FATAL_ERROR "${metainfo}: the id is not nuvex-updater, the program's name")
endif()
string(REGEX MATCH "<launchable type=\"desktop-id\">([^<]*)</launchable>" launchable "${text}")
if(NOT CMAKE_MATCH_1 STREQUAL "nuvex-updater.desktop"
   OR NOT EXISTS ${PREFIX}/share/applications/${CMAKE_MATCH_1})
    message(FATAL_ERROR "${metainfo}: launches '${CMAKE_MATCH_1}', not the installed nuvex-updater.desktop")
endif()
string(REGEX MATCH "<release version=\"([^\"]*)\"" release "${text}")
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    message(FATAL_ERROR "${metainfo}: the newest release is '${CMAKE_MATCH_1}', not ${VERSION}")
endif()
# The id must be the window's app id, which Wayland shells match to the
# desktop entry of that name, so it cannot be a reverse domain name: that
# one warning is told as a note; any other warning or error fails.
execute_process(COMMAND ${VALIDATE} validate --no-net --pedantic
                        --override=cid-desktopapp-is-not-rdns=info ${metainfo}
                RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE report)
if(NOT status EQUAL 0 OR report MATCHES "(^|\n) *[EW]:")
    message(FATAL_ERROR "appstreamcli validate: ${report}")
endif()
file(REMOVE_RECURSE ${PREFIX})
