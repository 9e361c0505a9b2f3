# Build settings of quorvel desktop, checked at configure time.

set(QUORVEL_SERVICE_ORIGIN "https://app.quorvel.com" CACHE STRING
    "https origin of the service, in serialised origin form (no path, no trailing slash)")
set(QUORVEL_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDVCQUY5M0MyOThFMURFRgpSV1R2SFk0cFBQbTZCV3d6dE5LZVgweXJOU3ludytZY0RkbFZHU0NzUlJaSXdkN21FYXFoL1hCdwo="
    CACHE STRING "base64 text of the minisign public key file that update packages are signed with")
set(QUORVEL_VERSION "${PROJECT_VERSION}" CACHE STRING "the application's version (semantic version)")
# The first configure's time unless given (the release script gives its own): a manifest signed
# before it is refused, so a replayed older answer cannot pass for a current one.
string(TIMESTAMP _configured_at "%s" UTC)
set(QUORVEL_RELEASE_TIME "${_configured_at}" CACHE STRING
    "release time of this build, seconds since 1970 UTC; update manifests signed earlier are refused")
set(QUORVEL_UPDATE_TICK_MS 60000 CACHE STRING "tick of the update loop in ms (test builds only; release: 60000)")
option(QUORVEL_TEST_FAULTS "faults the end-to-end tests inject into the shell (test builds only)" OFF)
set(QUORVEL_UPDATE_MAX_PACKAGE_MIB 512 CACHE STRING "largest update package the updater downloads, in MiB")
set(QUORVEL_GOOGLE_ACCOUNTS_HOST "accounts.google.com" CACHE STRING "host of Google's authorization page")
set(QUORVEL_GITHUB_WEB_HOST "github.com" CACHE STRING "host of GitHub's authorization page")
set(QUORVEL_AUTH_PROJECT_DOMAIN "supabase.co" CACHE STRING "domain under which authentication project hosts live")

# 1. The origin: "https://" + lower-case host + optional non-default port, nothing else.
set(_label "[a-z0-9]([a-z0-9-]*[a-z0-9])?")
if(NOT QUORVEL_SERVICE_ORIGIN MATCHES "^https://(${_label}(\\.${_label})*)(:([1-9][0-9]*))?$")
  message(FATAL_ERROR
    "QUORVEL_SERVICE_ORIGIN='${QUORVEL_SERVICE_ORIGIN}' is not an https origin in serialised form "
    "(expected https://host or https://host:port, lower case, no path, no trailing slash)")
endif()
set(QUORVEL_SERVICE_HOST "${CMAKE_MATCH_1}")
if(CMAKE_MATCH_5)
  if(CMAKE_MATCH_5 GREATER 65535 OR CMAKE_MATCH_5 EQUAL 443)
    message(FATAL_ERROR
      "QUORVEL_SERVICE_ORIGIN='${QUORVEL_SERVICE_ORIGIN}': the port must be 1..65535 and not 443 "
      "(the default port is left out of a serialised origin)")
  endif()
endif()

# 2. The public key: 152 base64 characters decoding to the two lines of a minisign key file.
string(LENGTH "${QUORVEL_UPDATE_PUBKEY}" _len)
if(NOT _len EQUAL 152 OR NOT QUORVEL_UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "QUORVEL_UPDATE_PUBKEY must be 152 characters of base64 (got ${_len})")
endif()
file(WRITE "${CMAKE_BINARY_DIR}/pubkey.b64" "${QUORVEL_UPDATE_PUBKEY}")
execute_process(COMMAND base64 -d "${CMAKE_BINARY_DIR}/pubkey.b64"
                OUTPUT_VARIABLE _key_file RESULT_VARIABLE _rc ERROR_QUIET)
if(NOT _rc EQUAL 0 OR NOT _key_file MATCHES
   "^untrusted comment: [^\n]*\nRW[A-Za-z0-9+/]+=*\n?$")
  message(FATAL_ERROR
    "QUORVEL_UPDATE_PUBKEY does not decode to a minisign public key file "
    "(an 'untrusted comment:' line, then the RW... key line)")
endif()
string(REGEX MATCH "\nRW[A-Za-z0-9+/]+=*" _key_line "${_key_file}")
string(LENGTH "${_key_line}" _key_len)
if(NOT _key_len EQUAL 57)
  message(FATAL_ERROR "QUORVEL_UPDATE_PUBKEY: the key line is not a 56-character Ed25519 minisign key")
endif()

# 3. The version: a semantic version, since updates compare versions.
if(NOT QUORVEL_VERSION MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?$")
  message(FATAL_ERROR "QUORVEL_VERSION='${QUORVEL_VERSION}' is not a semantic version")
endif()

if(NOT QUORVEL_RELEASE_TIME MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "QUORVEL_RELEASE_TIME must be a positive number of seconds since 1970 (got '${QUORVEL_RELEASE_TIME}')")
endif()

# 4. The update tick: only test builds may shorten it.
if(NOT QUORVEL_UPDATE_TICK_MS MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "QUORVEL_UPDATE_TICK_MS must be a positive number of milliseconds")
endif()
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT QUORVEL_UPDATE_TICK_MS EQUAL 60000)
  message(FATAL_ERROR "a Release build keeps QUORVEL_UPDATE_TICK_MS at 60000 (got ${QUORVEL_UPDATE_TICK_MS})")
endif()
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND QUORVEL_TEST_FAULTS)
  message(FATAL_ERROR "a Release build has no injected faults (QUORVEL_TEST_FAULTS is on)")
endif()
if(NOT QUORVEL_UPDATE_MAX_PACKAGE_MIB MATCHES "^[1-9][0-9]*$" OR QUORVEL_UPDATE_MAX_PACKAGE_MIB GREATER 4096)
  message(FATAL_ERROR "QUORVEL_UPDATE_MAX_PACKAGE_MIB must be 1..4096")
endif()
