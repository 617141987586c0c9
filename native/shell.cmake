# The desktop shell: GTK 4 window + WebKitGTK 6.0 web view showing the page
# built from ui/, compiled into the program as Brotli-compressed assets.
pkg_check_modules(GTK4 REQUIRED IMPORTED_TARGET gtk4 gtk4-x11 x11)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkitgtk-6.0)


set(KESTROVA_PAGE_DIST "" CACHE PATH
    "A page build to embed instead of building ui/ (for working on the shell alone)")

set(_generated ${CMAKE_CURRENT_BINARY_DIR}/generated)
set(_window_icon ${CMAKE_CURRENT_SOURCE_DIR}/icons/window-icon-32x32.rgba)

# Build-time tool: page files -> C++ table of Brotli-compressed bytes.
add_executable(kestrova_asset_pack tools/asset_pack.cpp)
target_link_libraries(kestrova_asset_pack PRIVATE PkgConfig::BROTLIENC)

if(KESTROVA_PAGE_DIST)
  set(KESTROVA_PAGE_DIR ${KESTROVA_PAGE_DIST})
  file(GLOB_RECURSE _page_inputs CONFIGURE_DEPENDS ${KESTROVA_PAGE_DIST}/*)
else()
  # The page build writes <repo>/dist/ (see ui/vite.config.ts).
  set(KESTROVA_PAGE_DIR ${PROJECT_SOURCE_DIR}/dist)
  find_program(NPM_EXECUTABLE npm REQUIRED)
  file(GLOB_RECURSE _ui_sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/ui/src/* ${PROJECT_SOURCE_DIR}/ui/public/*)
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/page-build.stamp
    COMMAND ${CMAKE_COMMAND} -E env
            KESTROVA_CONTACT_EMAIL=${KESTROVA_CONTACT_EMAIL}
            KESTROVA_PORTAL_URL=${KESTROVA_PORTAL_URL}
            ${NPM_EXECUTABLE} run --silent build
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_CURRENT_BINARY_DIR}/page-build.stamp
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/ui
    DEPENDS ${_ui_sources}
            ${PROJECT_SOURCE_DIR}/ui/index.html ${PROJECT_SOURCE_DIR}/ui/package.json
            ${PROJECT_SOURCE_DIR}/ui/package-lock.json ${PROJECT_SOURCE_DIR}/ui/vite.config.ts
            ${PROJECT_SOURCE_DIR}/build-settings.json
    COMMENT "Building the page (npm run build in ui/)"
    VERBATIM)
  set(_page_inputs ${CMAKE_CURRENT_BINARY_DIR}/page-build.stamp)
endif()

add_custom_command(
  OUTPUT ${_generated}/builtin_assets.cpp
  COMMAND kestrova_asset_pack ${_generated}/builtin_assets.cpp ${KESTROVA_PAGE_DIR} ${_window_icon}
  DEPENDS kestrova_asset_pack ${_page_inputs} ${_window_icon}
  COMMENT "Compressing the page into the program's built-in assets"
  VERBATIM)
add_library(kestrova_builtin_assets OBJECT ${_generated}/builtin_assets.cpp)
target_link_libraries(kestrova_builtin_assets PRIVATE kestrova_core)

set(_shell_sources src/shell_main.cpp src/lib_application.cpp src/platform/gtk_shell.cpp)

# The product program. It takes no arguments and has no automation hooks.
add_executable(kestrova-workspace ${_shell_sources} $<TARGET_OBJECTS:kestrova_builtin_assets>)
target_link_libraries(kestrova-workspace PRIVATE kestrova_core PkgConfig::GTK4 PkgConfig::WEBKIT)
target_compile_options(kestrova-workspace PRIVATE -Wall -Wextra)
install(TARGETS kestrova-workspace RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Desktop integration: launcher, AppStream metainfo, hicolor icons.
configure_file(packaging/app.desktop.in ${_generated}/${KESTROVA_APP_ID}.desktop @ONLY)
configure_file(packaging/app.metainfo.xml.in ${_generated}/${KESTROVA_APP_ID}.metainfo.xml @ONLY)
install(FILES ${_generated}/${KESTROVA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_generated}/${KESTROVA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(_size 16 24 32 48 64 128 256)
  install(FILES icons/${_size}x${_size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
          RENAME ${KESTROVA_APP_ID}.png)
endforeach()
install(FILES icons/128x128@2x.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128@2/apps
        RENAME ${KESTROVA_APP_ID}.png)
install(FILES icons/icon-source.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${KESTROVA_APP_ID}.svg)

# Start-up floor for the benchmark: a bare GTK 4 + WebKitGTK window showing
# the same built-in page. Never installed.
add_executable(kestrova-startup-floor bench/startup_floor.cpp $<TARGET_OBJECTS:kestrova_builtin_assets>)
target_link_libraries(kestrova-startup-floor PRIVATE kestrova_core PkgConfig::GTK4 PkgConfig::WEBKIT)

if(KESTROVA_BUILD_TESTS)
  # Test-only program with the WebDriver automation mode. Never installed and
  # never packaged.
  add_executable(kestrova-workspace-automation ${_shell_sources} $<TARGET_OBJECTS:kestrova_builtin_assets>)
  target_link_libraries(kestrova-workspace-automation PRIVATE kestrova_core PkgConfig::GTK4 PkgConfig::WEBKIT)
  target_compile_definitions(kestrova-workspace-automation PRIVATE KESTROVA_AUTOMATION=1)

  # Sends the window manager's close request to a window (xdotool has none).
  add_executable(kestrova_x11_close ${PROJECT_SOURCE_DIR}/tests/shell/x11_close.cpp)
  target_link_libraries(kestrova_x11_close PRIVATE PkgConfig::GTK4)

  add_test(NAME desktop_shell
           COMMAND ${PROJECT_SOURCE_DIR}/tests/shell/run.sh
                   $<TARGET_FILE:kestrova-workspace>
                   $<TARGET_FILE:kestrova-workspace-automation>
                   $<TARGET_FILE:kestrova_x11_close>
                   ${KESTROVA_PAGE_DIR})
  set_tests_properties(desktop_shell PROPERTIES TIMEOUT 600)
  add_test(NAME desktop_integration
           COMMAND ${PROJECT_SOURCE_DIR}/tests/shell/validate-desktop-files.sh
                   ${_generated}/${KESTROVA_APP_ID}.desktop
                   ${_generated}/${KESTROVA_APP_ID}.metainfo.xml)
endif()

# Debian package: `make package` (or cpack) in the build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrova-workspace)
set(CPACK_PACKAGE_VENDOR kestrova)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Kestrova Offline Workspace desktop shell")
set(CPACK_PACKAGE_CONTACT ${KESTROVA_CONTACT_EMAIL})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${KESTROVA_PORTAL_URL})
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})
include(CPack)
