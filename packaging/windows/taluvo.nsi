; The Windows installer: a per-user install that needs no administrator rights. Built by
; scripts/package-windows, which passes
;   VERSION    the program's version, shown in the Apps list
;   VI_VERSION the same as four numbers, for the installer's file properties
;   EXE        the taluvo.exe to install
;   ICON       the program's .ico (the same icon the program carries)
;   OUTFILE    the installer to write
;   PUBLISHER  the name the Apps list shows as the publisher
;   LOCAL      only for a client built for this machine: a folder holding taluvo-server.exe and
;              taluvo-local.exe, the launcher the Start menu then runs (a local game against
;              computer players unless a game server answers already)
;
; The program goes to %LOCALAPPDATA%\Programs\Taluvo, which the user can write, so the program
; can replace itself there when it updates. The player's name and token files live in the data
; folder %LOCALAPPDATA%\Taluvo, the Start-menu shortcut's working directory; neither an upgrade
; nor the uninstaller touches that folder.

; The program is a 64-bit one, so the installer is too: it runs wherever the program can.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Taluvo"

Name "Taluvo"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Taluvo"
; An upgrade goes where the installed version is, also when that was chosen by hand.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow
BrandingText "Taluvo ${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgram

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The game speaks German; a system in English gets the installer in English.
!insertmacro MUI_LANGUAGE "German"
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VI_VERSION}"
VIAddVersionKey /LANG=${LANG_GERMAN} "ProductName" "Taluvo"
VIAddVersionKey /LANG=${LANG_GERMAN} "FileDescription" "Taluvo Setup"
VIAddVersionKey /LANG=${LANG_GERMAN} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_GERMAN} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_GERMAN} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_GERMAN} "LegalCopyright" "${PUBLISHER}"

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

; What the Start menu and the finish page start: the local game's launcher where there is one.
!ifdef LOCAL
  !define START "taluvo-local.exe"
!else
  !define START "taluvo.exe"
!endif

; The player's files are written to the working directory: the program runs in the data folder.
Function StartProgram
  SetOutPath "$LOCALAPPDATA\Taluvo"
  Exec '"$INSTDIR\${START}"'
FunctionEnd

Section "Taluvo"
  SetOutPath "$INSTDIR"
  File "/oname=taluvo.exe" "${EXE}"
!ifdef LOCAL
  File "/oname=taluvo-server.exe" "${LOCAL}/taluvo-server.exe"
  File "/oname=taluvo-local.exe" "${LOCAL}/taluvo-local.exe"
!else
  ; An install for another host replaces one that played locally: nothing of that stays.
  Delete "$INSTDIR\taluvo-server.exe"
  Delete "$INSTDIR\taluvo-local.exe"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; A shortcut's working directory is the output path at the time it is made.
  CreateDirectory "$LOCALAPPDATA\Taluvo"
  SetOutPath "$LOCALAPPDATA\Taluvo"
  CreateShortcut "$SMPROGRAMS\Taluvo.lnk" "$INSTDIR\${START}" "" "$INSTDIR\taluvo.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Taluvo"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\taluvo.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; Only what the installer and the program's own updates put in the program folder goes: the
; folder itself only if nothing else is left in it, and the data folder stays as it is.
Section "Uninstall"
  Delete "$INSTDIR\taluvo.exe"
  Delete "$INSTDIR\taluvo.exe.bak"
  Delete "$INSTDIR\.taluvo.exe.new-*"
  Delete "$INSTDIR\taluvo-server.exe"
  Delete "$INSTDIR\taluvo-local.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Taluvo.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
