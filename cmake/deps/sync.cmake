# Cloud sync: the backend's REST root and public anonymous key are build
# settings, compiled into a generated header.
set(REST_BASE_URL "https://backend.invalid/rest/v1/" CACHE STRING
  "https address of the backend's REST root, ending in /rest/v1/")
set(ANON_API_KEY "" CACHE STRING "the backend's public anonymous API key (a JWT)")
configure_file(${CMAKE_SOURCE_DIR}/cmake/rest_settings.hpp.in
  ${CMAKE_BINARY_DIR}/generated/kolvex/rest_settings.hpp @ONLY)
