# Sign-in in the real window: the program with a web build whose backend
# settings name a test backend at an address and with a secret fixed here, at
# configure time, so the test can start that backend before the window.
find_package(OpenSSL REQUIRED)
# The port is one per build directory, outside the kernel's range of
# ephemeral ports so that no outgoing connection holds it; a port some other
# program holds fails the test, naming the port.
set(ephemeral_low 32768)
set(ephemeral_high 60999)
if(EXISTS /proc/sys/net/ipv4/ip_local_port_range)
  file(READ /proc/sys/net/ipv4/ip_local_port_range port_range)
  if(port_range MATCHES "([0-9]+)[ \t]+([0-9]+)")
    set(ephemeral_low ${CMAKE_MATCH_1})
    set(ephemeral_high ${CMAKE_MATCH_2})
  endif()
endif()
set(ports_below 0)
if(ephemeral_low GREATER 10000)
  math(EXPR ports_below "${ephemeral_low} - 10000")
endif()
math(EXPR ports_above "65535 - ${ephemeral_high}")
math(EXPR ports_free "${ports_below} + ${ports_above}")
if(ports_free LESS 1)
  message(FATAL_ERROR "no port for the sign-in window test outside the ephemeral range ${ephemeral_low}-${ephemeral_high}")
endif()
string(SHA256 signin_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${signin_hash}" 0 6 signin_hash6)
math(EXPR signin_pick "0x${signin_hash6} % ${ports_free}")
if(signin_pick LESS ports_below)
  math(EXPR KOLVEX_SIGNIN_PORT "10000 + ${signin_pick}")
else()
  math(EXPR KOLVEX_SIGNIN_PORT "${ephemeral_high} + 1 + ${signin_pick} - ${ports_below}")
endif()
set(signin_dir ${CMAKE_BINARY_DIR}/generated/signin-window)
set(signin_secret ${signin_dir}/secret)
if(NOT EXISTS ${signin_secret})
  string(RANDOM LENGTH 64 ALPHABET 0123456789abcdef signin_secret_text)
  file(WRITE ${signin_secret} "${signin_secret_text}\n")
endif()
set(signin_backend_url http://127.0.0.1:${KOLVEX_SIGNIN_PORT}/t/window)

file(GLOB_RECURSE signin_web_sources CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/web/app/*.tsx ${CMAKE_SOURCE_DIR}/web/app/*.ts ${CMAKE_SOURCE_DIR}/web/app/*.css
  ${CMAKE_SOURCE_DIR}/web/features/* ${CMAKE_SOURCE_DIR}/web/lib/* ${CMAKE_SOURCE_DIR}/web/components/*)
add_custom_command(
  OUTPUT ${signin_dir}/anon_key
  COMMAND kolvex_test_backend anon-key ${signin_secret} ${signin_dir}/anon_key
  DEPENDS kolvex_test_backend ${signin_secret}
  VERBATIM)
add_custom_command(
  OUTPUT ${signin_dir}/site/index.html
  COMMAND node ${CMAKE_SOURCE_DIR}/web/scripts/e2e-site.mjs instantiate ${signin_dir}/site ${signin_backend_url}
          ${signin_dir}/anon_key http://127.0.0.1:9
  DEPENDS ${signin_dir}/anon_key ${CMAKE_SOURCE_DIR}/web/scripts/e2e-site.mjs ${signin_web_sources}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web
  COMMENT "Web build for the sign-in window test"
  USES_TERMINAL
  VERBATIM)
set(signin_pack ${signin_dir}/pack/kolvex_embedded_site)
add_custom_command(
  OUTPUT ${signin_pack}.bin ${signin_pack}.cpp ${signin_pack}.S
  COMMAND ${CMAKE_COMMAND} -E make_directory ${signin_dir}/pack
  COMMAND kolvex_pack_assets ${signin_dir}/site ${signin_pack}.bin ${signin_pack}.cpp ${signin_pack}.S
          kolvex_embedded_site
  DEPENDS kolvex_pack_assets ${signin_dir}/site/index.html
  VERBATIM)
set_source_files_properties(${signin_pack}.S PROPERTIES OBJECT_DEPENDS ${signin_pack}.bin)
add_executable(kolvex_signin_app ${CMAKE_SOURCE_DIR}/src/main.cpp ${signin_pack}.cpp ${signin_pack}.S)
target_link_libraries(kolvex_signin_app PRIVATE kolvex_platform)
# The same site with the journey program's entry, whose sync and feeds the
# test points at the backend and at loopback.
add_executable(kolvex_signin_journey_app journey_app.cpp ${signin_pack}.cpp ${signin_pack}.S)
target_link_libraries(kolvex_signin_journey_app PRIVATE kolvex_platform)

# The window tests' driver, run against this program for its sign-in test only.
add_executable(kolvex_signin_window_tests webdriver_test.cpp ${CMAKE_SOURCE_DIR}/tests/support/test_backend.cpp
  ${CMAKE_SOURCE_DIR}/tests/update/fixtures.cpp ${CMAKE_SOURCE_DIR}/tests/support/temp_dir.cpp)
target_include_directories(kolvex_signin_window_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(kolvex_signin_window_tests PRIVATE kolvex_core PkgConfig::HTTPLIB OpenSSL::Crypto
  GTest::gtest GTest::gtest_main)
target_compile_definitions(kolvex_signin_window_tests PRIVATE
  KOLVEX_TEST_APP="$<TARGET_FILE:kolvex_signin_app>"
  KOLVEX_SYNC_APP="$<TARGET_FILE:kolvex_signin_journey_app>"
  KOLVEX_UPDATE_TEST_APP="$<TARGET_FILE:kolvex_update_test_app>"
  KOLVEX_SIGNIN_PORT=${KOLVEX_SIGNIN_PORT}
  KOLVEX_SIGNIN_SECRET_FILE="${signin_secret}"
  KOLVEX_BINARY_DIR="${CMAKE_BINARY_DIR}"
  KOLVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  KOLVEX_BACKEND_SCHEMA="${CMAKE_SOURCE_DIR}/tests/backend/schema.sql"
  KOLVEX_TEST_BACKEND_EXE="$<TARGET_FILE:kolvex_test_backend>")
add_dependencies(kolvex_signin_window_tests kolvex_signin_app kolvex_signin_journey_app kolvex_test_backend kolvex_update_test_app)
add_test(NAME ShellWindow.SignIn
         COMMAND ${with_display} $<TARGET_FILE:kolvex_signin_window_tests> --gtest_filter=SignInWindow.*)
# The two long journey groups drive timing-sensitive pages: one at a time.
# GoogleTest passes a filter that matches nothing; a renamed suite must fail.
set_tests_properties(ShellWindow.SignIn PROPERTIES TIMEOUT 1200 RESOURCE_LOCK window_journeys
                     FAIL_REGULAR_EXPRESSION "Running 0 tests from")
