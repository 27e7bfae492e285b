# Identity and trust settings of the release catalog check. They become
# ${PROJECT_BINARY_DIR}/generated/update_build_settings.hpp.
#
# No production signing key exists yet, so the public key defaults to empty: such a
# build refuses every catalog. Tests make their own key pair at run time.

string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" _lotmark_arch)
if(_lotmark_arch MATCHES "^(x86_64|amd64|x64)$")
  set(_lotmark_arch "x86_64")
elseif(_lotmark_arch MATCHES "^(aarch64|arm64)$")
  set(_lotmark_arch "arm64")
endif()

set(LOTMARK_RELEASE_CATALOG_PUBLIC_KEY "" CACHE STRING
  "Ed25519 public key of the release catalog signer: base64 of its 44-byte SubjectPublicKeyInfo")
set(LOTMARK_RELEASE_CATALOG_KEY_ID "lotmark-linux-release-key-001" CACHE STRING
  "Key identifier a signed release envelope must name (29 characters)")
set(LOTMARK_PUBLISHER_TEAM_ID "CORVANTA01" CACHE STRING
  "Publisher team identifier (10 characters)")
set(LOTMARK_PUBLISHER_SIGNING_IDENTITY "Corvanta Linux Release Signing (CORVANTA01)" CACHE STRING
  "Publisher signing identity, ending with the team identifier in parentheses")
set(LOTMARK_RELEASE_SERVICE_HOST "releases.corvanta.invalid" CACHE STRING
  "Host name of the release service")
set(LOTMARK_UPDATE_BUNDLE_ID "com.corvanta.lotmark" CACHE STRING
  "Application identifier a release catalog must name")
set(LOTMARK_UPDATE_ARCHITECTURE "${_lotmark_arch}" CACHE STRING
  "Architecture a release catalog's artifact must name")
set(LOTMARK_UPDATE_ARTIFACT_ID "lotmark-linux-${LOTMARK_UPDATE_ARCHITECTURE}" CACHE STRING
  "Artifact identifier a release catalog must name")
set(LOTMARK_APP_VERSION "" CACHE STRING
  "Version of this build (for example 7.12.0); empty for a development build")
set(LOTMARK_APP_BUILD "" CACHE STRING
  "Build number of this build (decimal); empty for a development build")

# The pages Settings links to; each must be an absolute https URL without user information.
set(LOTMARK_SUPPORT_URL "https://lotmark.corvanta.invalid/support" CACHE STRING "Address of the support page")
set(LOTMARK_PRIVACY_URL "https://lotmark.corvanta.invalid/privacy" CACHE STRING "Address of the privacy page")
set(LOTMARK_TERMS_URL "https://lotmark.corvanta.invalid/terms" CACHE STRING "Address of the terms page")

# The values are pasted into C++ string literals, so they must not need escaping.
foreach(_setting LOTMARK_RELEASE_CATALOG_PUBLIC_KEY LOTMARK_RELEASE_CATALOG_KEY_ID
    LOTMARK_PUBLISHER_TEAM_ID LOTMARK_PUBLISHER_SIGNING_IDENTITY LOTMARK_RELEASE_SERVICE_HOST
    LOTMARK_UPDATE_BUNDLE_ID LOTMARK_UPDATE_ARCHITECTURE LOTMARK_UPDATE_ARTIFACT_ID
    LOTMARK_APP_VERSION LOTMARK_APP_BUILD LOTMARK_SUPPORT_URL LOTMARK_PRIVACY_URL LOTMARK_TERMS_URL)
  if("${${_setting}}" MATCHES "[\"\\\\\n\r\t]")
    message(FATAL_ERROR "${_setting} must not contain quotes, backslashes or line breaks")
  endif()
endforeach()
if(NOT LOTMARK_RELEASE_SERVICE_HOST MATCHES "^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$")
  message(FATAL_ERROR "LOTMARK_RELEASE_SERVICE_HOST is not a host name: '${LOTMARK_RELEASE_SERVICE_HOST}'")
endif()
if(NOT LOTMARK_UPDATE_ARTIFACT_ID MATCHES "^[A-Za-z0-9._-]+$")
  message(FATAL_ERROR "LOTMARK_UPDATE_ARTIFACT_ID must be one path segment: '${LOTMARK_UPDATE_ARTIFACT_ID}'")
endif()
foreach(_setting LOTMARK_SUPPORT_URL LOTMARK_PRIVACY_URL LOTMARK_TERMS_URL)
  # https, a host name with an optional port, no user information, then an optional path,
  # query or fragment of printable ASCII without spaces.
  if(NOT "${${_setting}}" MATCHES "^https://[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]+)?([/?#][!-~]*)?$")
    message(FATAL_ERROR "${_setting} must be an absolute https URL without user information: '${${_setting}}'")
  endif()
endforeach()
# Expected of a development build, so said as information rather than as a warning.
if(LOTMARK_RELEASE_CATALOG_PUBLIC_KEY STREQUAL "" OR LOTMARK_RELEASE_SERVICE_HOST MATCHES "\\.invalid$")
  message(STATUS "Update check: this build checks no releases (set LOTMARK_RELEASE_CATALOG_PUBLIC_KEY "
    "and LOTMARK_RELEASE_SERVICE_HOST to a publisher's to check them); Settings will say it couldn't check")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/update_build_settings.hpp.in
  ${PROJECT_BINARY_DIR}/generated/update_build_settings.hpp @ONLY)
