# cmake -DBUILD_DIR=... -DPREFIX=... -DVALIDATE=desktop-file-validate -P checkDesktopEntries.cmake
# Installs the build into PREFIX and checks its desktop entries: the hidden
# one a shell matches to the window by its app id (the program's name), and
# the per-bot launcher template; both must pass desktop-file-validate.
include(${CMAKE_CURRENT_LIST_DIR}/installBuild.cmake)
if(NOT EXISTS ${PREFIX}/bin/nuvex-updater)
    message(FATAL_ERROR "no bin/nuvex-updater, whose name is the window's app id")
endif()
set(entry ${PREFIX}/share/applications/nuvex-updater.desktop)
set(template ${PREFIX}/share/doc/nuvex-updater/examples/nuvex-updater-bot.desktop)
foreach(file IN ITEMS ${entry} ${template})
    if(NOT EXISTS ${file})
        message(FATAL_ERROR "not installed: ${file}")
    endif()
    execute_process(COMMAND ${VALIDATE} ${file} RESULT_VARIABLE status
                    OUTPUT_VARIABLE report ERROR_VARIABLE report)
    if(NOT status EQUAL 0 OR report MATCHES "error:")
        message(FATAL_ERROR "desktop-file-validate: ${report}")
    endif()
    file(STRINGS ${file} icon REGEX "^Icon=")
    if(NOT icon STREQUAL "Icon=nuvex-updater")
        message(FATAL_ERROR "${file}: the icon is not the installed nuvex-updater")
    endif()
endforeach()
# A menu entry would start the program wherever the menu does, not in a bot's folder.
file(STRINGS ${entry} hidden REGEX "^NoDisplay=")
if(NOT hidden STREQUAL "NoDisplay=true")
    message(FATAL_ERROR "${entry} shows in menus")
endif()
file(STRINGS ${template} folder REGEX "^Path=")
if(folder STREQUAL "")
    message(FATAL_ERROR "${template} has no Path line to set to the bot's folder")
endif()
file(REMOVE_RECURSE ${PREFIX})
