// The WebView2 SDK's native header as the Windows adapters include it: the restored package's
// WebView2.h plus the interface identifiers that mingw-w64 needs for __uuidof.
#pragma once

#include <windows.h>
// after windows.h
#include <objbase.h>

#include <WebView2.h>
#include <webview2_uuids.h>
