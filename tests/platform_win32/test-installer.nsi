; A small installer for the update hand-over test: installs one file, quietly with /S.
Unicode true
Target amd64-unicode
Name "quorvel installer test"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\quorvel-installer-test"
SilentInstall normal

Section
  SetOutPath "$INSTDIR"
  File "/oname=payload.txt" "${PAYLOAD}"
  ; Written last: its presence says the installation ran to the end.
  FileOpen $0 "$INSTDIR\installed.txt" w
  FileWrite $0 "installed"
  FileClose $0
SectionEnd
