; The per-user installer of quorvel desktop: no administrator rights, installed under the user's
; local Programs folder. "/S" installs quietly. The updater runs it with "/S /RELAUNCH" (and
; "/AUTOSTART" when the running program was started with "--autostart"): once installed, the
; program is started again, with "--autostart" when asked; when the install fails (exit code 2
; or 3), the program still installed, the old one, is started again instead (nothing where none
; is installed). Run by hand, it starts nothing.
;
;   makensis -DVERSION=<semantic version> -DNUMERIC_VERSION=<its major.minor.patch>
;            -DBINDIR=<folder with quorvel-desktop.exe and WebView2Loader.dll>
;            -DOUTFILE=<installer.exe> [-DSIGN_SCRIPT=<command signing the file it is given>]
;            installer.nsi
Unicode true
; 64-bit: the program is, and the installer then sees the 64-bit registry and folders.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define PRODUCT "quorvel desktop"
!define EXE "quorvel-desktop.exe"
!define CLASSES_KEY "Software\Classes\quorvel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\quorvel-desktop"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define APPROVAL_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
!define IDENTIFIER "com.quorvel.desktop"
; The WebView2 runtime's client registration (per machine, 32- and 64-bit views, or per user).
!define RUNTIME_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define RUNTIME_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"

; Authenticode: the uninstaller before it is packed into the installer, then the installer.
!ifdef SIGN_SCRIPT
  !uninstfinalize '"${SIGN_SCRIPT}" "%1"' = 0
  !finalize '"${SIGN_SCRIPT}" "%1"' = 0
!endif

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\quorvel-desktop"
VIProductVersion "${NUMERIC_VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "quorvel"

Page instfiles
UninstPage instfiles

Var relaunch
Var autostart
Var waited  ; 1 once the wait for the old program has run (to its end or the time-out)

Function RuntimeVersion
  SetRegView 64
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${RUNTIME_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKLM "SOFTWARE\${RUNTIME_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${RUNTIME_CLIENT}" "pv"
  ${EndIf}
  SetRegView default
FunctionEnd

; An update's installer starts while the application is ending: waits up to 10 s for the
; installed program to let go of its executable (a running program cannot be opened for
; writing). The error flag is set when it is still held.
Function WaitForOldProgram
  StrCpy $waited 1
  StrCpy $1 0
  ${Do}
    ClearErrors
    FileOpen $0 "$INSTDIR\${EXE}" a
    ${IfNot} ${Errors}
      FileClose $0
      Return
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 > 40
      SetErrors
      Return
    ${EndIf}
    Sleep 250
  ${Loop}
FunctionEnd

; The updater's relaunch: the installed program, as this same user, with "--autostart" when
; the program had it; the relaunch marker then decides between the hidden and the visible start.
Function StartInstalled
  SetOutPath "$INSTDIR"
  ${If} $autostart == 1
    Exec '"$INSTDIR\${EXE}" --autostart'
  ${Else}
    Exec '"$INSTDIR\${EXE}"'
  ${EndIf}
FunctionEnd

; A failed install the updater asked for: the updater's program has ended, so the program still
; installed (the old one, complete) is started again, once its process has let go of it (or the
; wait ran out): started while the old process still holds the single instance, it would hand
; itself over to it and end. A first install that failed has nothing to start.
Function StartAfterFailure
  ${If} $relaunch != 1
    Return
  ${EndIf}
  ${IfNot} ${FileExists} "$INSTDIR\${EXE}"
    Return
  ${EndIf}
  ${If} $waited != 1
    Call WaitForOldProgram
  ${EndIf}
  Call StartInstalled
FunctionEnd

Function .onInit
  SetShellVarContext current
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/RELAUNCH" $R1
  ${IfNot} ${Errors}
    StrCpy $relaunch 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/AUTOSTART" $R1
  ${IfNot} ${Errors}
    StrCpy $autostart 1
  ${EndIf}
  Call RuntimeVersion
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nInstall it from ${RUNTIME_PAGE} and run this installer again." /SD IDOK
    Call StartAfterFailure
    SetErrorLevel 2
    Quit
  ${EndIf}
FunctionEnd

; Nothing was swapped: the new files go, the old program stays as it was (and is started again
; when the updater asked for a relaunch).
Function GiveUp
  Delete "$INSTDIR\${EXE}.new"
  Delete "$INSTDIR\WebView2Loader.dll.new"
  Call StartAfterFailure
  SetErrorLevel 3
  Quit
FunctionEnd

; Puts "$R9.new" in the place of "$R9", the old one kept as "$R9.old". On failure the error flag
; is set and the old file is where it was.
Function SwapIn
  Delete "$INSTDIR\$R9.old"
  ClearErrors
  ${If} ${FileExists} "$INSTDIR\$R9"
    Rename "$INSTDIR\$R9" "$INSTDIR\$R9.old"
    ${If} ${Errors}
      Return
    ${EndIf}
  ${EndIf}
  Rename "$INSTDIR\$R9.new" "$INSTDIR\$R9"
  ${If} ${Errors}
    Rename "$INSTDIR\$R9.old" "$INSTDIR\$R9"
    SetErrors
  ${EndIf}
FunctionEnd

; Undoes SwapIn for "$R9": the old file back in its place.
Function SwapBack
  Delete "$INSTDIR\$R9"
  Rename "$INSTDIR\$R9.old" "$INSTDIR\$R9"
FunctionEnd

Section "Install"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  ; The new files are written beside the old ones: a failure before the swap (a full disk)
  ; leaves the old program complete and startable.
  SetOverwrite try
  Delete "$INSTDIR\${EXE}.new"
  Delete "$INSTDIR\WebView2Loader.dll.new"
  ClearErrors
  File "/oname=${EXE}.new" "${BINDIR}\${EXE}"
  File "/oname=WebView2Loader.dll.new" "${BINDIR}\WebView2Loader.dll"
  ${If} ${Errors}
    Call GiveUp
  ${EndIf}
  SetOverwrite on
  ${If} ${FileExists} "$INSTDIR\${EXE}"
    Call WaitForOldProgram
    ${If} ${Errors}
      Call GiveUp
    ${EndIf}
  ${EndIf}
  ; The swap, once everything is written: each old file aside, the new one in its place.
  StrCpy $R9 "${EXE}"
  Call SwapIn
  ${If} ${Errors}
    Call GiveUp
  ${EndIf}
  StrCpy $R9 "WebView2Loader.dll"
  Call SwapIn
  ${If} ${Errors}
    StrCpy $R9 "${EXE}"
    Call SwapBack
    Call GiveUp
  ${EndIf}
  Delete "$INSTDIR\${EXE}.old"
  Delete "$INSTDIR\WebView2Loader.dll.old"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  ; The link scheme: the link is the program's only argument.
  WriteRegStr HKCU "${CLASSES_KEY}" "" "URL:quorvel"
  WriteRegStr HKCU "${CLASSES_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${CLASSES_KEY}\DefaultIcon" "" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKCU "${CLASSES_KEY}\shell\open\command" "" '"$INSTDIR\${EXE}" "%1"'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "quorvel"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ; Started again as the updater asked.
  ${If} $relaunch == 1
    Call StartInstalled
  ${EndIf}
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\${EXE}.old"
  Delete "$INSTDIR\WebView2Loader.dll.old"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${CLASSES_KEY}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; What the application wrote: its launch at login, its markers and its webview profile.
  DeleteRegValue HKCU "${RUN_KEY}" "quorvel"
  DeleteRegValue HKCU "${APPROVAL_KEY}" "quorvel"
  RMDir /r "$APPDATA\${IDENTIFIER}"
  RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
  ; Last: the uninstaller runs from a copy of itself, so the folder's going is the sign that
  ; everything else is done.
  RMDir "$INSTDIR"
SectionEnd
