; The Windows setup of Norvi Assistant: a per-machine install into Program Files, Start-menu and
; optional desktop shortcuts, and an uninstaller registered under "Apps & features".
; scripts/package-windows defines VERSION (1.2.3+4), VI_VERSION (1.2.3.4), OUT_FILE, ICON,
; LICENSE_FILE, FILES_NSH (the File lines of the install folder) and REMOVE_NSH (the matching
; Delete and RMDir lines), so that the uninstaller removes exactly what was installed.
; Silent: "Setup.exe /S" installs; "uninstall.exe /S" removes the program and keeps the user's
; data and logs; "uninstall.exe /S /REMOVEDATA" removes them too.
; A 64-bit setup for a 64-bit program: no 32-bit stub, no WOW64 redirection.
Target amd64-unicode
ManifestDPIAware true
!ifdef SIGN_COMMAND
  ; The uninstaller is written inside the setup: signed as it is made.
  !uninstfinalize '${SIGN_COMMAND} "%1"'
!endif
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "x64.nsh"

!define PRODUCT "Norvi Assistant"
!define PUBLISHER "Norvi"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\NorviAssistant"
!define PREFERENCES_KEY "Software\Norvi\NorviAssistant"
!define PROGRAM "norvi_assistant.exe"

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
RequestExecutionLevel admin
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VI_VERSION}"
VIFileVersion "${VI_VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!insertmacro MUI_PAGE_LICENSE "${LICENSE_FILE}"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

; Ends a running client the way its tray's "退出" does (the tunnel stopped first), and what is
; left of it (its sing-box goes with it: the job object ends it) the hard way.
!macro StopClient un
Function ${un}StopClient
  IfFileExists "$INSTDIR\${PROGRAM}" 0 done
  ExecWait '"$INSTDIR\${PROGRAM}" --quit' $0
  ${If} $0 != 0
    nsExec::Exec 'taskkill /F /T /IM ${PROGRAM}'
    Pop $0
  ${EndIf}
  done:
FunctionEnd
!macroend
!insertmacro StopClient ""
!insertmacro StopClient "un."

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "${PRODUCT} needs 64-bit Windows 10 or 11." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "!${PRODUCT}" SecProgram
  SectionIn RO
  Call StopClient
  SetOutPath "$INSTDIR"
  !include "${FILES_NSH}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM},0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section /o "Desktop shortcut" SecDesktop
  CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}"
SectionEnd

Section "un.${PRODUCT}" SecUninstallProgram
  SectionIn RO
  Call un.StopClient
  !include "${REMOVE_NSH}"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

; Off unless ticked (or /REMOVEDATA): the account's settings, the written configuration, the
; tunnel's cache and the logs.
Section /o "un.Remove my data (settings, configuration and logs)" SecRemoveData
  Delete "$INSTDIR\data\config.json"
  Delete "$INSTDIR\data\cache.db"
  RMDir /r "$INSTDIR\logs"
  DeleteRegKey HKCU "${PREFERENCES_KEY}"
  DeleteRegKey /ifempty HKCU "Software\Norvi"
SectionEnd

Section "-un.folders"
  RMDir "$INSTDIR\data"
  RMDir "$INSTDIR"
SectionEnd

; After the sections: it selects one of them.
Function un.onInit
  SetRegView 64
  SetShellVarContext all
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecRemoveData}
  ${EndIf}
FunctionEnd
