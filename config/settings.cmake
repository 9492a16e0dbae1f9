# Build settings of the desktop program, compiled into build_settings.hpp.
set(APP_IDENTIFIER "app.kolvex.reader" CACHE STRING "Reverse-DNS application identifier; names the data and runtime directories")
set(APP_VERSION "0.1.18" CACHE STRING "Program version reported to the page")
set(DEV_SERVER_ORIGIN "http://localhost:3000" CACHE STRING "Origin of the web development server")
set(SITE_ORIGIN "https://kolvex.app" CACHE STRING "Origin of the public web site")
set(BACKEND_HOST_SUFFIX "supabase.co" CACHE STRING "Domain under which the cloud backend's project hosts live")
set(UPDATE_ENDPOINT "https://downloads.kolvex.app/latest.json" CACHE STRING "Update manifest address")
set(UPDATE_PUBLIC_KEY "" CACHE STRING "Base64 minisign public key that signs update packages")
option(KOLVEX_DEV_BUILD "Load the development server instead of the embedded site" OFF)

if(KOLVEX_DEV_BUILD)
  set(KOLVEX_DEV_BUILD_VALUE true)
else()
  set(KOLVEX_DEV_BUILD_VALUE false)
endif()
configure_file(${CMAKE_SOURCE_DIR}/config/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/config/build_settings.hpp @ONLY)

# APP_VERSION is the program's one version; the site carries the same string
# (web/lib/constants.ts, web/package.json) and release packages name it.
if(NOT APP_VERSION MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?$")
  message(FATAL_ERROR "APP_VERSION \"${APP_VERSION}\" is not a semantic version")
endif()
file(STRINGS ${CMAKE_SOURCE_DIR}/web/lib/constants.ts kolvex_site_version_line REGEX "^export const APP_VERSION = ")
string(REGEX REPLACE "^export const APP_VERSION = \"([^\"]*)\".*" "\\1" kolvex_site_version "${kolvex_site_version_line}")
file(READ ${CMAKE_SOURCE_DIR}/web/package.json kolvex_package_json)
string(JSON kolvex_package_version GET "${kolvex_package_json}" version)
if(NOT kolvex_site_version STREQUAL APP_VERSION OR NOT kolvex_package_version STREQUAL APP_VERSION)
  message(FATAL_ERROR "APP_VERSION is ${APP_VERSION} but the site says ${kolvex_site_version} "
                      "(web/lib/constants.ts) and ${kolvex_package_version} (web/package.json); they must agree")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/web/lib/constants.ts ${CMAKE_SOURCE_DIR}/web/package.json)
configure_file(${CMAKE_SOURCE_DIR}/config/VERSION.in ${CMAKE_BINARY_DIR}/VERSION @ONLY)
