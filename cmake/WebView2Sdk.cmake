# The Microsoft Edge WebView2 SDK for the Windows build: the native headers and the x64 loader
# of the NuGet package pinned in packaging/windows/webview2-sdk.csproj, restored into
# build/nuget by tools/restore-webview2-sdk.sh (run by tools/bootstrap.sh).
#
# Defines the interface target webview2_sdk (the SDK headers as system headers, the project's
# shims for mingw-w64, and the interface identifiers for __uuidof) and the variable
# QUORVEL_WEBVIEW2_LOADER_DLL (the loader to ship beside the executable).

file(READ ${CMAKE_SOURCE_DIR}/packaging/windows/webview2-sdk.csproj _csproj)
string(REGEX MATCH "Include=\"Microsoft.Web.WebView2\" Version=\"([0-9.]+)\"" _ "${_csproj}")
set(QUORVEL_WEBVIEW2_SDK_VERSION ${CMAKE_MATCH_1})
set(QUORVEL_WEBVIEW2_SDK_DIR
    ${CMAKE_SOURCE_DIR}/build/nuget/microsoft.web.webview2/${QUORVEL_WEBVIEW2_SDK_VERSION}/build/native
    CACHE PATH "build/native folder of the restored Microsoft.Web.WebView2 package")
set(_header ${QUORVEL_WEBVIEW2_SDK_DIR}/include/WebView2.h)
set(QUORVEL_WEBVIEW2_LOADER_DLL ${QUORVEL_WEBVIEW2_SDK_DIR}/x64/WebView2Loader.dll)
if(NOT EXISTS ${_header} OR NOT EXISTS ${QUORVEL_WEBVIEW2_LOADER_DLL})
  message(FATAL_ERROR
    "The WebView2 SDK (NuGet package Microsoft.Web.WebView2 ${QUORVEL_WEBVIEW2_SDK_VERSION}) "
    "is missing: expected ${_header} and ${QUORVEL_WEBVIEW2_LOADER_DLL}. "
    "Run tools/bootstrap.sh (or tools/restore-webview2-sdk.sh) on a machine that reaches the "
    "NuGet registry.")
endif()
message(STATUS "WebView2 SDK ${QUORVEL_WEBVIEW2_SDK_VERSION}: ${QUORVEL_WEBVIEW2_SDK_DIR}")

# mingw-w64 has no MIDL uuid attribute: declare every interface's identifier for __uuidof
# (__CRT_UUID_DECL), read from the header's own MIDL_INTERFACE("...") lines.
set(_uuids ${CMAKE_BINARY_DIR}/generated/webview2_uuids.h)
if(NOT EXISTS ${_uuids} OR ${_header} IS_NEWER_THAN ${_uuids})
  file(STRINGS ${_header} _lines REGEX "MIDL_INTERFACE\\(\"|^    [A-Za-z0-9_]+ : public ")
  set(_out "// Generated from WebView2.h ${QUORVEL_WEBVIEW2_SDK_VERSION}; do not edit.\n#pragma once\n")
  set(_guid "")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "MIDL_INTERFACE\\(\"([0-9a-fA-F-]+)\"\\)")
      set(_guid ${CMAKE_MATCH_1})
    elseif(_guid AND _line MATCHES "^    ([A-Za-z0-9_]+) : public ")
      set(_name ${CMAKE_MATCH_1})
      string(REPLACE "-" ";" _parts ${_guid})
      list(GET _parts 0 _a)
      list(GET _parts 1 _b)
      list(GET _parts 2 _c)
      list(GET _parts 3 _d)
      list(GET _parts 4 _e)
      set(_bytes "")
      foreach(_i 0 2)
        string(SUBSTRING ${_d} ${_i} 2 _x)
        string(APPEND _bytes ", 0x${_x}")
      endforeach()
      foreach(_i 0 2 4 6 8 10)
        string(SUBSTRING ${_e} ${_i} 2 _x)
        string(APPEND _bytes ", 0x${_x}")
      endforeach()
      string(APPEND _out "__CRT_UUID_DECL(${_name}, 0x${_a}, 0x${_b}, 0x${_c}${_bytes})\n")
      set(_guid "")
    endif()
  endforeach()
  file(WRITE ${_uuids} "${_out}")
endif()

add_library(webview2_sdk INTERFACE)
target_include_directories(webview2_sdk SYSTEM INTERFACE
  ${CMAKE_SOURCE_DIR}/src/platform/win32/webview2_shim
  ${QUORVEL_WEBVIEW2_SDK_DIR}/include
  ${CMAKE_BINARY_DIR}/generated)
