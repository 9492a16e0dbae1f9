# The loopback HTTP server of the tests.
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
list(APPEND KOLVEX_TEST_LIBS PkgConfig::CPPHTTPLIB)
