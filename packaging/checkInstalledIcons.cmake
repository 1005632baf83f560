# cmake -DBUILD_DIR=... -DPREFIX=... -P checkInstalledIcons.cmake
# Installs the build into PREFIX and checks that every icon theme folder got a
# PNG of its own size under the program's name.
include(${CMAKE_CURRENT_LIST_DIR}/installBuild.cmake)
foreach(side IN ITEMS 16 22 24 32 48 64 128 256)
    set(icon ${PREFIX}/share/icons/hicolor/${side}x${side}/apps/nuvex-updater.png)
    if(NOT EXISTS ${icon})
        message(FATAL_ERROR "no ${side}x${side} icon")
    endif()
    # Signature, IHDR length and type, then width and height as 32-bit words.
    file(READ ${icon} header LIMIT 24 HEX)
    string(SUBSTRING "${header}" 0 32 start)
    string(SUBSTRING "${header}" 32 16 size)
    math(EXPR word "${side}" OUTPUT_FORMAT HEXADECIMAL)
    string(REPLACE "0x" "0000000" word "${word}")
    string(LENGTH "${word}" length)
    math(EXPR from "${length} - 8")
    string(SUBSTRING "${word}" ${from} 8 word)
    if(NOT start STREQUAL "89504e470d0a1a0a0000000d49484452" OR NOT size STREQUAL "${word}${word}")
        message(FATAL_ERROR "the ${side}x${side} icon is not a ${side} x ${side} PNG")
    endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
