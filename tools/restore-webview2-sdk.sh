#!/usr/bin/env bash
# Restores the pinned Microsoft.Web.WebView2 package from the NuGet registry into build/nuget,
# for the Windows build. Prints what is missing and fails when it cannot.
set -euo pipefail
cd "$(dirname "$0")/.."

project=packaging/windows/webview2-sdk.csproj
version=$(sed -n 's/.*Include="Microsoft.Web.WebView2" Version="\([^"]*\)".*/\1/p' "$project")
native=build/nuget/microsoft.web.webview2/$version/build/native
if [ -f "$native/include/WebView2.h" ] && [ -f "$native/x64/WebView2Loader.dll" ]; then
  exit 0
fi
if ! command -v dotnet >/dev/null; then
  echo "quorvel bootstrap: the .NET SDK (dotnet) is missing; it restores the WebView2 SDK" \
       "(NuGet package Microsoft.Web.WebView2 $version) that the Windows build needs" >&2
  exit 1
fi
# The restore's own intermediate files stay under build/ as well.
work=build/webview2-sdk
mkdir -p "$work"
cp "$project" "$work/webview2-sdk.csproj"
if ! DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
    dotnet restore "$work/webview2-sdk.csproj" --packages build/nuget >"$work/restore.log" 2>&1; then
  cat "$work/restore.log" >&2
  echo "quorvel bootstrap: cannot restore the NuGet package Microsoft.Web.WebView2 $version" \
       "(the WebView2 SDK the Windows build needs); is the NuGet registry reachable?" >&2
  exit 1
fi
if [ ! -f "$native/include/WebView2.h" ] || [ ! -f "$native/x64/WebView2Loader.dll" ]; then
  echo "quorvel bootstrap: Microsoft.Web.WebView2 $version was restored but lacks" \
       "build/native/include/WebView2.h or build/native/x64/WebView2Loader.dll" >&2
  exit 1
fi
echo "quorvel bootstrap: WebView2 SDK $version restored into build/nuget" >&2
