# Third-party libraries as imported targets zerlin::<name>, the same names for the
# Linux build (Debian packages) and the MinGW cross-build (static prefix made by
# scripts/build-windows-deps.sh and passed as CMAKE_PREFIX_PATH).

find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 CONFIG REQUIRED)
add_library(zerlin::json ALIAS nlohmann_json::nlohmann_json)

find_package(CLI11 CONFIG REQUIRED)
add_library(zerlin::cli11 ALIAS CLI11::CLI11)

find_package(pugixml CONFIG REQUIRED)
if(TARGET pugixml::static)
  add_library(zerlin::pugixml ALIAS pugixml::static)
elseif(TARGET pugixml::pugixml)
  add_library(zerlin::pugixml ALIAS pugixml::pugixml)
else()
  add_library(zerlin::pugixml ALIAS pugixml)
endif()

# Fernet's primitives: the system's CNG (bcrypt.dll) on Windows, libcrypto elsewhere.
if(WIN32)
  add_library(zerlin_crypto INTERFACE)
  target_link_libraries(zerlin_crypto INTERFACE bcrypt)
  add_library(zerlin::crypto ALIAS zerlin_crypto)
else()
  # Linux loads libcrypto at its first use (platform/crypto_posix): its headers only.
  find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
  add_library(zerlin_crypto INTERFACE)
  target_include_directories(zerlin_crypto INTERFACE ${OPENSSL_INCLUDE_DIR})
  target_link_libraries(zerlin_crypto INTERFACE ${CMAKE_DL_LIBS})
  add_library(zerlin::crypto ALIAS zerlin_crypto)
endif()

find_package(CURL REQUIRED)
if(WIN32)
  add_library(zerlin::curl ALIAS CURL::libcurl)
else()
  # Linux loads libcurl at its first use (notify/curl_library): its headers only.
  add_library(zerlin_curl INTERFACE)
  target_include_directories(zerlin_curl INTERFACE
    $<TARGET_PROPERTY:CURL::libcurl,INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(zerlin_curl INTERFACE ${CMAKE_DL_LIBS})
  add_library(zerlin::curl ALIAS zerlin_curl)
endif()

find_path(PCRE2_INCLUDE_DIR pcre2.h REQUIRED)
# The static archive where there is one: on Linux one shared library less for
# every start of the driver host.
find_library(PCRE2_LIBRARY NAMES pcre2-8-static libpcre2-8.a pcre2-8 REQUIRED)
add_library(zerlin_pcre2 UNKNOWN IMPORTED)
set_target_properties(zerlin_pcre2 PROPERTIES
  IMPORTED_LOCATION "${PCRE2_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${PCRE2_INCLUDE_DIR}")
target_compile_definitions(zerlin_pcre2 INTERFACE PCRE2_CODE_UNIT_WIDTH=8)
add_library(zerlin::pcre2 ALIAS zerlin_pcre2)

if(WIN32)
  target_compile_definitions(zerlin_pcre2 INTERFACE PCRE2_STATIC)
  # Static curl needs these system libraries.
  set(ZERLIN_WIN_SYSLIBS ws2_32 crypt32 bcrypt secur32 wldap32 advapi32 userenv
      setupapi wtsapi32 iphlpapi shell32)
  # The static archives name the system libraries they need after themselves on
  # the link line, and curl's headers must not expect a DLL.
  set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${ZERLIN_WIN_SYSLIBS})
  set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
endif()
