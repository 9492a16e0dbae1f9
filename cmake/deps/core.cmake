pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(FMT REQUIRED IMPORTED_TARGET fmt)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(pugixml REQUIRED)
find_path(HINNANT_DATE_INCLUDE date/date.h REQUIRED)
list(APPEND KOLVEX_CORE_LIBS
  PkgConfig::SQLITE3 PkgConfig::CURL PkgConfig::FMT PkgConfig::ICU
  nlohmann_json::nlohmann_json pugixml::pugixml)
