# Signed updates: minisign signatures (libsodium), release packages (libarchive).
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
list(APPEND KOLVEX_CORE_LIBS PkgConfig::SODIUM PkgConfig::LIBARCHIVE)
