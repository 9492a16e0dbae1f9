# The loopback HTTP server of the tests.
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
list(APPEND KOLVEX_TEST_LIBS PkgConfig::CPPHTTPLIB)

# The public web site, named in the User-Agent of page requests.
set(KOLVEX_SITE_ORIGIN "https://kolvex.app" CACHE STRING "Origin of the program's public web site")
list(APPEND KOLVEX_CORE_DEFINITIONS KOLVEX_SITE_ORIGIN="${KOLVEX_SITE_ORIGIN}")
