# The application folder: the launcher's executable and its packaged configuration "app.json"
# (identity, version, update feed, public key), which the build writes from the settings below;
# and beside it what a Linux desktop needs to list and show the launcher: its menu entry and its
# icon in the icon theme.
#
# The application's CMakeLists joins it with one call after defining its executable target:
#
#     orvel_app_folder(<target>)
#
# which names the executable ORVEL_APP_EXECUTABLE, writes "app.json" beside it in the build tree
# ("installed": false: a launcher run from there never updates itself), and makes
# `cmake --install` lay out ${CMAKE_INSTALL_PREFIX}/${ORVEL_APP_FOLDER}/ with the executable and
# "app.json" ("installed": true). The self-update replaces that folder as a whole.
#
# The install also writes ${CMAKE_INSTALL_PREFIX}/share/applications/<identifier>.desktop, whose
# Exec names the executable in that folder by its path (a self-update keeps the path), and the
# icon ${CMAKE_INSTALL_PREFIX}/share/icons/hicolor/<size>/apps/<identifier>.png at every size the
# project draws (ui/icons). Both belong to the install component "desktop-entry".

set(ORVEL_APP_PRODUCT_NAME "Orvel Launcher" CACHE STRING "The application's display name")
set(ORVEL_APP_EXECUTABLE "OrvelLauncher" CACHE STRING "The executable's file name")
set(ORVEL_APP_PACKAGE "orvel-launcher" CACHE STRING "The package name")
set(ORVEL_APP_COMMENT "Install, update and play Orvel games" CACHE STRING
    "One line on the application for the desktop's menu")
set(ORVEL_APP_VERSION "0.1.20" CACHE STRING "The launcher's version (a semantic version)")
set(ORVEL_APP_IDENTIFIER "com.orvelgamestudio.orvel-launcher" CACHE STRING
    "Reverse-DNS application identifier; names the data and log folders")
set(ORVEL_APP_FOLDER "orvel-launcher" CACHE STRING
    "The application folder, relative to the install prefix")
# Deployment settings of the update feed.
set(ORVEL_UPDATE_BASE_URLS "" CACHE STRING
    "Content-server base URLs (a CMake list, in order of preference) the update feed is read from; empty: the cdn list of config/launcher.json")
set(ORVEL_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDY0QjZCODg0Mjk3QjRENgpSV1RXdEpkQ2lHdExSdjdhTkUzRE9NeHVVSjBDdjgyUjJuYUhTVEsxTW1vNm1RMGhPSjN4OC8rdQo="
    CACHE STRING "Base64 of the minisign public-key file that updates must be signed with")
set(ORVEL_UPDATE_CA_BUNDLE "" CACHE STRING
    "A PEM file of CA certificates the update client trusts instead of the system's (tests)")

set(ORVEL_APP_CONFIG_DIR ${CMAKE_CURRENT_LIST_DIR})
cmake_path(SET ORVEL_APP_ICONS_DIR NORMALIZE "${CMAKE_CURRENT_LIST_DIR}/../ui/icons")
include(${CMAKE_CURRENT_LIST_DIR}/DesktopEntry.cmake)

# `value` as a JSON string literal.
function(orvel_json_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

# Writes the packaged configuration to `path`; `installed` is true or false.
function(orvel_write_app_config path installed)
  set(bases ${ORVEL_UPDATE_BASE_URLS})
  if(NOT bases AND EXISTS ${ORVEL_APP_CONFIG_DIR}/launcher.json)
    # The feed lives on the same content servers as the built-in launcher configuration's.
    file(READ ${ORVEL_APP_CONFIG_DIR}/launcher.json launcher_json)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORVEL_APP_CONFIG_DIR}/launcher.json)
    string(JSON count LENGTH "${launcher_json}" cdn)
    if(count GREATER 0)
      math(EXPR last "${count} - 1")
      foreach(i RANGE ${last})
        string(JSON base GET "${launcher_json}" cdn ${i})
        list(APPEND bases "${base}")
      endforeach()
    endif()
  endif()
  set(endpoints "")
  foreach(base IN LISTS bases)
    string(REGEX REPLACE "/+$" "" base "${base}")
    orvel_json_string(endpoint "${base}/updates/{{target}}/latest.json")
    list(APPEND endpoints "${endpoint}")
  endforeach()
  list(JOIN endpoints ", " endpoints)
  set(ORVEL_APP_JSON_ENDPOINTS "[${endpoints}]")
  orvel_json_string(ORVEL_APP_JSON_PRODUCT_NAME "${ORVEL_APP_PRODUCT_NAME}")
  orvel_json_string(ORVEL_APP_JSON_EXECUTABLE "${ORVEL_APP_EXECUTABLE}")
  orvel_json_string(ORVEL_APP_JSON_PACKAGE "${ORVEL_APP_PACKAGE}")
  orvel_json_string(ORVEL_APP_JSON_VERSION "${ORVEL_APP_VERSION}")
  orvel_json_string(ORVEL_APP_JSON_IDENTIFIER "${ORVEL_APP_IDENTIFIER}")
  orvel_json_string(ORVEL_APP_JSON_PUBKEY "${ORVEL_UPDATE_PUBKEY}")
  orvel_json_string(ORVEL_APP_JSON_CA_BUNDLE "${ORVEL_UPDATE_CA_BUNDLE}")
  set(ORVEL_APP_JSON_INSTALLED ${installed})
  configure_file(${ORVEL_APP_CONFIG_DIR}/app.json.in ${path} @ONLY)
endfunction()

function(orvel_app_folder target)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ORVEL_APP_EXECUTABLE})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/app-config)
  orvel_write_app_config(${dir}/build-tree/app.json false)
  orvel_write_app_config(${dir}/installed/app.json true)
  file(GENERATE OUTPUT $<TARGET_FILE_DIR:${target}>/app.json INPUT ${dir}/build-tree/app.json)
  install(TARGETS ${target} RUNTIME DESTINATION ${ORVEL_APP_FOLDER})
  install(FILES ${dir}/installed/app.json DESTINATION ${ORVEL_APP_FOLDER})
  orvel_app_desktop_entry(${dir})
endfunction()

# The menu entry and the icons of the application folder's launcher; `dir` holds the build's
# intermediate files.
function(orvel_app_desktop_entry dir)
  orvel_desktop_value(ORVEL_DESKTOP_NAME "${ORVEL_APP_PRODUCT_NAME}")
  orvel_desktop_value(ORVEL_DESKTOP_COMMENT "${ORVEL_APP_COMMENT}")
  orvel_desktop_value(ORVEL_DESKTOP_ICON "${ORVEL_APP_IDENTIFIER}")
  # Qt names a window's X11 class after the application's name, which the launcher sets to the
  # product name: the desktop groups the windows with this entry by it.
  orvel_desktop_value(ORVEL_DESKTOP_WM_CLASS "${ORVEL_APP_PRODUCT_NAME}")
  set(ORVEL_DESKTOP_EXEC "@ORVEL_DESKTOP_EXEC@")
  configure_file(${ORVEL_APP_CONFIG_DIR}/desktop-entry.in ${dir}/desktop-entry.in @ONLY)
  install(CODE "include([==[${ORVEL_APP_CONFIG_DIR}/DesktopEntry.cmake]==])
orvel_install_desktop_entry([==[${dir}/desktop-entry.in]==]
  [==[${dir}/installed/${ORVEL_APP_IDENTIFIER}.desktop]==]
  [==[${ORVEL_APP_FOLDER}/${ORVEL_APP_EXECUTABLE}]==])" COMPONENT desktop-entry)
  # The theme's size folders and the drawing of each.
  set(icons 32x32 32x32.png 128x128 128x128.png 256x256 128x128@2x.png)
  while(icons)
    list(POP_FRONT icons size file)
    install(FILES ${ORVEL_APP_ICONS_DIR}/${file} DESTINATION share/icons/hicolor/${size}/apps
            RENAME ${ORVEL_APP_IDENTIFIER}.png COMPONENT desktop-entry)
  endwhile()
endfunction()
