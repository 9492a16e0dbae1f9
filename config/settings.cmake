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
