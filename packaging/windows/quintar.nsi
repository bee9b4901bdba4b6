; The Windows installer of Quintar: per user, without elevation, into %LOCALAPPDATA%\Quintar,
; started with the user's session (HKCU ...\Run) and listed in Apps & features with its
; uninstaller. Made by BUILD/make-windows-packages (make-packages.sh.in; target `installer`):
;   makensis /DVERSION=1.2.3 /DVERSION4=1.2.3.0 /DSERVICE_DIR=<service folder>
;            /DHELPER=<setup-helper.exe> /DFILES_NSH=<program-files.nsh> /DOUTFILE=<setup.exe> quintar.nsi
;
; Command line (every option also works in silent mode, /S):
;   /ORIGINS=ORIGIN,ORIGIN,...  page origins that may connect without a question ("*": every
;                               site), written to [WebSocket]
;                               ALLOWED_ORIGINS of security.ini on a first install only;
;                               quote it when it holds blanks: /ORIGINS="https://a.example, https://b.example"
;   /PORT=N                     the WebSocket port, 1-65534: pins [Quintar] PORT=N and WSS_PORT=N+1
;                               in security.ini, where pages cannot change them (every install)
;   /POLICYPORT=N               the socket policy server's port, 0-65535 (0: none): pins
;                               [Security] PORT=N (every install)
;   /STOPTIMEOUT=SECONDS        how long to wait for the running service to end (default 60)
; Uninstaller: /S, /PURGE (also remove the settings, the files pages stored and the logs),
; /STOPTIMEOUT=SECONDS.
;
; An upgrade stops the running service (quintar-stop.exe) and waits for it to end, replaces
; the program files only and keeps every other file of the folder; the default settings
; files are written only where none is. Exit codes: 0 done, 1 installed but the service did
; not start, 2 nothing was done (a bad option, or the running service did not stop).
Unicode true
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include FileFunc.nsh
!include TextFunc.nsh
!include MUI2.nsh
!include "${FILES_NSH}"

!define PRODUCT "Quintar"
!define PUBLISHER "Quintar"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; Where Windows keeps the user's own switch of a Run entry (Task Manager, Startup apps).
!define STARTUP_APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quintar"
!define DEFAULT_STOP_TIMEOUT 60
!define START_TIMEOUT 60

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Quintar"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_WELCOMEPAGE_TITLE "${PRODUCT} ${VERSION}"
!define MUI_WELCOMEPAGE_TEXT "${PRODUCT} lets web pages on this computer use pens, the clipboard and files.$\r$\n$\r$\nIt installs for you only, into $INSTDIR, and starts with your Windows session. An upgrade keeps your settings and the files pages stored.$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var Origins        ; the value of /ORIGINS=
Var OriginsGiven   ; 1 when /ORIGINS= was given
Var Port           ; the value of /PORT=
Var PortGiven      ; 1 when /PORT= was given
Var PolicyPort     ; the value of /POLICYPORT=
Var PolicyPortGiven
Var StopTimeout
Var Purge          ; 1 when /PURGE was given
Var OptionError    ; why the command line cannot be followed, or empty

; Says one line: in the details, and on standard output when the installer has one (a
; silent run whose output is redirected, as a deployment script's: its log).
!macro SAY_FUNCTION UN
Function ${UN}Say
  Exch $0
  Push $1
  DetailPrint "$0"
  System::Call 'kernel32::GetStdHandle(i -11) p .r1'
  ${If} $1 <> 0
  ${AndIf} $1 <> -1
    FileWrite $1 "$0$\r$\n"
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro SAY_FUNCTION ""
!insertmacro SAY_FUNCTION "un."

!macro SAY TEXT
  Push `${TEXT}`
  !ifdef __UNINSTALL__
    Call un.Say
  !else
    Call Say
  !endif
!macroend

; Reads the options above from the command line, split into arguments as Windows splits it
; (CommandLineToArgvW), so that a quoted value may hold blanks and slashes.
!macro READ_OPTIONS_FUNCTION UN
Function ${UN}ReadOptions
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $R0
  Push $R1
  StrCpy $OriginsGiven 0
  StrCpy $PortGiven 0
  StrCpy $PolicyPortGiven 0
  StrCpy $Purge 0
  StrCpy $StopTimeout ${DEFAULT_STOP_TIMEOUT}
  StrCpy $OptionError ""
  System::Call 'kernel32::GetCommandLineW() p .r0'
  System::Call 'shell32::CommandLineToArgvW(p r0, *i .r1) p .r0'
  ${If} $0 <> 0
    ${For} $2 1 $1
      ${If} $2 >= $1
        ${Break}
      ${EndIf}
      IntOp $3 $2 * ${NSIS_PTR_SIZE}
      IntPtrOp $3 $0 + $3
      System::Call '*$3(p .r4)'
      System::Call 'kernel32::lstrlenW(p r4) i .r5'
      ${If} $5 >= ${NSIS_MAX_STRLEN}
        StrCpy $OptionError "an option is longer than ${NSIS_MAX_STRLEN} characters"
        ${Break}
      ${EndIf}
      System::Call 'kernel32::lstrcpynW(w .r3, p r4, i ${NSIS_MAX_STRLEN})'
      StrCpy $4 $3 9
      StrCpy $5 $3 13
      StrCpy $R0 $3 6
      StrCpy $R1 $3 12
      ${If} $4 == "/ORIGINS="
        StrCpy $Origins $3 "" 9
        StrCpy $OriginsGiven 1
      ${ElseIf} $5 == "/STOPTIMEOUT="
        StrCpy $StopTimeout $3 "" 13
      ${ElseIf} $R0 == "/PORT="
        StrCpy $Port $3 "" 6
        StrCpy $PortGiven 1
      ${ElseIf} $R1 == "/POLICYPORT="
        StrCpy $PolicyPort $3 "" 12
        StrCpy $PolicyPortGiven 1
      ${ElseIf} $3 == "/PURGE"
        StrCpy $Purge 1
      ${EndIf}
    ${Next}
    System::Call 'kernel32::LocalFree(p r0)'
  ${EndIf}
  ; Whole seconds only: the number reads back as it was written.
  ${If} $OptionError == ""
    StrLen $0 $StopTimeout
    IntOp $1 $StopTimeout + 0
    ${If} $0 > 6
    ${OrIf} $1 < 0
    ${OrIfNot} $1 S== $StopTimeout
      StrCpy $OptionError "/STOPTIMEOUT= takes whole seconds"
    ${EndIf}
  ${EndIf}
  Pop $R1
  Pop $R0
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro READ_OPTIONS_FUNCTION ""
!insertmacro READ_OPTIONS_FUNCTION "un."

; Trims blanks and line breaks around $Origins and refuses a value that is not one line of
; an INI file: a line break would write keys of its own into security.ini.
Function CheckOrigins
  Push $0
  Push $1
  Push $2
  ${Do}
    StrCpy $0 $Origins 1
    ${If} $0 == " "
    ${OrIf} $0 == "$\t"
    ${OrIf} $0 == "$\r"
    ${OrIf} $0 == "$\n"
      StrCpy $Origins $Origins "" 1
    ${Else}
      ${Break}
    ${EndIf}
  ${Loop}
  ${Do}
    StrCpy $0 $Origins 1 -1
    ${If} $0 == " "
    ${OrIf} $0 == "$\t"
    ${OrIf} $0 == "$\r"
    ${OrIf} $0 == "$\n"
      StrCpy $Origins $Origins -1
    ${Else}
      ${Break}
    ${EndIf}
  ${Loop}
  ${If} $Origins == ""
    StrCpy $OptionError "/ORIGINS= needs at least one origin"
  ${Else}
    ; Every control character (1 to 31, 127), and the first of them in the value.
    StrCpy $1 ""
    ${For} $0 1 31
      IntFmt $2 "%c" $0
      StrCpy $1 "$1$2"
    ${Next}
    IntFmt $2 "%c" 127
    StrCpy $1 "$1$2"
    StrCpy $0 $Origins
    System::Call 'shlwapi::StrCSpnW(w r0, w r1) i .r0'
    StrLen $2 $Origins
    ${If} $0 < $2
      StrCpy $OptionError "/ORIGINS= must not hold control characters"
    ${EndIf}
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Sets $OptionError unless VALUE is a port number from LOW to HIGH written as the number
; reads back: no sign, blanks, leading zeros, "0x" or other text.
!macro CHECK_PORT VALUE OPTION LOW HIGH
  Push $0
  Push $1
  StrLen $0 "${VALUE}"
  IntOp $1 "${VALUE}" + 0
  ${If} $0 > 5
  ${OrIfNot} $1 S== "${VALUE}"
  ${OrIf} $1 < ${LOW}
  ${OrIf} $1 > ${HIGH}
    StrCpy $OptionError '${OPTION} takes a port number from ${LOW} to ${HIGH}, not "${VALUE}"'
  ${EndIf}
  Pop $1
  Pop $0
!macroend

; WSS_PORT is PORT + 1, so /PORT= leaves room for it; the service would not start a policy
; server on either of them.
Function CheckPorts
  Push $0
  ${If} $PortGiven = 1
    !insertmacro CHECK_PORT $Port "/PORT=" 1 65534
  ${EndIf}
  ${If} $OptionError == ""
  ${AndIf} $PolicyPortGiven = 1
    !insertmacro CHECK_PORT $PolicyPort "/POLICYPORT=" 0 65535
  ${EndIf}
  ${If} $OptionError == ""
  ${AndIf} $PortGiven = 1
  ${AndIf} $PolicyPortGiven = 1
    IntOp $0 $Port + 1
    ${If} $PolicyPort = $Port
    ${OrIf} $PolicyPort = $0
      StrCpy $OptionError "/POLICYPORT=$PolicyPort is one of the WebSocket ports $Port and $0"
    ${EndIf}
  ${EndIf}
  Pop $0
FunctionEnd

Function .onInit
  SetShellVarContext current
  Call ReadOptions
  ${If} $OptionError == ""
  ${AndIf} $OriginsGiven = 1
    Call CheckOrigins
  ${EndIf}
  ${If} $OptionError == ""
    Call CheckPorts
  ${EndIf}
  ${If} $OptionError != ""
    !insertmacro SAY "$OptionError; nothing was installed."
    MessageBox MB_ICONSTOP "$OptionError; nothing was installed." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
FunctionEnd

!macro INSTALL_FILE NAME
  File "/oname=${NAME}" "${SERVICE_DIR}\${NAME}"
!macroend

; Runs the helper with its arguments; leaves its exit status in $0 and what it said in $1
; (also shown in the details).
!macro HELPER ARGS
  nsExec::ExecToStack '"$PLUGINSDIR\setup-helper.exe" ${ARGS}'
  Pop $0
  Pop $1
  ${TrimNewLines} $1 $1
  ${If} $1 != ""
    !insertmacro SAY "$1"
  ${EndIf}
!macroend

; Stops the service of $INSTDIR with the stop tool given and waits for it; ends the
; installer or uninstaller, nothing changed, when it does not stop.
!macro STOP_SERVICE TOOL
  !insertmacro HELPER 'stop "$INSTDIR" "${TOOL}" $StopTimeout'
  ${If} $0 != 0
    MessageBox MB_ICONSTOP "$1" /SD IDOK
    SetErrorLevel 2
    Abort "the running Quintar did not stop; nothing was changed"
  ${EndIf}
!macroend

Section "Quintar"
  InitPluginsDir
  File "/oname=$PLUGINSDIR\setup-helper.exe" "${HELPER}"
  File "/oname=$PLUGINSDIR\quintar-stop.exe" "${SERVICE_DIR}\quintar-stop.exe"

  StrCpy $R9 0  ; 1: an upgrade
  ${If} ${FileExists} "$INSTDIR\quintar.exe"
    StrCpy $R9 1
    ${If} ${FileExists} "$INSTDIR\quintar-stop.exe"
      !insertmacro STOP_SERVICE "$INSTDIR\quintar-stop.exe"
    ${Else}
      !insertmacro STOP_SERVICE "$PLUGINSDIR\quintar-stop.exe"
    ${EndIf}
  ${EndIf}

  ; The program files: replaced on every install.
  SetOutPath "$INSTDIR"
  SetOverwrite on
  !insertmacro QUINTAR_PROGRAM_FILES INSTALL_FILE
  RMDir /r "$INSTDIR\www"
  File /r "${SERVICE_DIR}\www"
  ; The robot pen SDK: ours is a stand-in; a vendor's build the user put in its place stays.
  ; (The second vendor's DigitNoteUSBController.dll is not part of the package at all: one in
  ; the folder is the user's, kept like every other file.)
  ${If} ${FileExists} "$INSTDIR\${QUINTAR_PEN_SDK}"
    !insertmacro HELPER 'ours "$INSTDIR\${QUINTAR_PEN_SDK}"'
    ${If} $0 == 0
      !insertmacro INSTALL_FILE "${QUINTAR_PEN_SDK}"
    ${Else}
      !insertmacro SAY "kept ${QUINTAR_PEN_SDK}: it is not our stand-in (a vendor build)"
    ${EndIf}
  ${Else}
    !insertmacro INSTALL_FILE "${QUINTAR_PEN_SDK}"
  ${EndIf}

  ; The default files, once; from then on they belong to the user and to pages.
  StrCpy $R8 0  ; 1: security.ini is written by this install
  ${IfNot} ${FileExists} "$INSTDIR\security.ini"
    StrCpy $R8 1
  ${EndIf}
  SetOverwrite off
  !insertmacro QUINTAR_DEFAULT_FILES INSTALL_FILE
  SetOverwrite on
  ${If} $OriginsGiven = 1
    ${If} $R8 = 1
      ; The profile functions, as the service reads the file.
      WriteINIStr "$INSTDIR\security.ini" "WebSocket" "ALLOWED_ORIGINS" "$Origins"
      ${If} $Origins == "*"
        !insertmacro SAY "pages of every site may connect, without a question (ALLOWED_ORIGINS=*)"
      ${Else}
        !insertmacro SAY "pages of these origins may connect without a question: $Origins"
      ${EndIf}
    ${Else}
      ReadINIStr $0 "$INSTDIR\security.ini" "WebSocket" "ALLOWED_ORIGINS"
      !insertmacro SAY "kept security.ini as it is; /ORIGINS= applies to a first install only (ALLOWED_ORIGINS now: $0)"
    ${EndIf}
  ${EndIf}
  ; The ports given, pinned on every install; the rest of security.ini stays.
  ${If} $PortGiven = 1
    IntOp $0 $Port + 1
    WriteINIStr "$INSTDIR\security.ini" "Quintar" "PORT" "$Port"
    WriteINIStr "$INSTDIR\security.ini" "Quintar" "WSS_PORT" "$0"
    !insertmacro SAY "pinned the WebSocket ports in security.ini: PORT=$Port, WSS_PORT=$0"
  ${EndIf}
  ${If} $PolicyPortGiven = 1
    WriteINIStr "$INSTDIR\security.ini" "Security" "PORT" "$PolicyPort"
    !insertmacro SAY "pinned the policy server's port in security.ini: PORT=$PolicyPort"
  ${EndIf}

  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; Started with the user's session. The user's own switch for it (Startup apps) is kept.
  WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\quintar.exe"'
  ; Apps & features.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\quintar.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ${If} $R9 = 1
    !insertmacro SAY "upgraded $INSTDIR to ${VERSION}"
  ${Else}
    !insertmacro SAY "installed ${VERSION} in $INSTDIR"
  ${EndIf}

  ; Only one service answers on the port: another one there (a build folder's, or one this
  ; user's quintar-stop cannot reach) is left alone.
  !insertmacro HELPER 'start "$INSTDIR" ${START_TIMEOUT}'
  ${If} $0 != 0
    MessageBox MB_ICONEXCLAMATION "Quintar is installed but did not start:$\r$\n$1" /SD IDOK
    SetErrorLevel 1
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext current
  Call un.ReadOptions
  ${If} $OptionError != ""
    !insertmacro SAY "$OptionError; nothing was removed."
    MessageBox MB_ICONSTOP "$OptionError; nothing was removed." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
FunctionEnd

!macro REMOVE_FILE NAME
  Delete "$INSTDIR\${NAME}"
!macroend

Section "Uninstall"
  InitPluginsDir
  File "/oname=$PLUGINSDIR\setup-helper.exe" "${HELPER}"
  ; The installed quintar-stop.exe, or the one this uninstaller came with.
  File "/oname=$PLUGINSDIR\quintar-stop.exe" "${SERVICE_DIR}\quintar-stop.exe"
  ${If} ${FileExists} "$INSTDIR\quintar-stop.exe"
    !insertmacro STOP_SERVICE "$INSTDIR\quintar-stop.exe"
  ${Else}
    !insertmacro STOP_SERVICE "$PLUGINSDIR\quintar-stop.exe"
  ${EndIf}

  ; The entries go only when they are this folder's.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  StrCpy $R9 0  ; 1: the folder is the installed one, which /PURGE may remove whole
  ${If} $0 == $INSTDIR
    StrCpy $R9 1
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${EndIf}
  ReadRegStr $0 HKCU "${RUN_KEY}" "${PRODUCT}"
  ${If} $0 == '"$INSTDIR\quintar.exe"'
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
    DeleteRegValue HKCU "${STARTUP_APPROVED_KEY}" "${PRODUCT}"
  ${EndIf}

  ${If} $Purge = 1
  ${AndIf} $R9 = 1
    RMDir /r "$INSTDIR"
    !insertmacro SAY "removed Quintar and its folder $INSTDIR"
  ${Else}
    ${If} $Purge = 1
      !insertmacro SAY "$INSTDIR is not the folder Quintar is registered in; /PURGE removes the program files only"
    ${EndIf}
    !insertmacro QUINTAR_PROGRAM_FILES REMOVE_FILE
    RMDir /r "$INSTDIR\www"
    ${If} ${FileExists} "$INSTDIR\${QUINTAR_PEN_SDK}"
      !insertmacro HELPER 'ours "$INSTDIR\${QUINTAR_PEN_SDK}"'
      ${If} $0 == 0
        Delete "$INSTDIR\${QUINTAR_PEN_SDK}"
      ${EndIf}
    ${EndIf}
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    ${If} ${FileExists} "$INSTDIR\*.*"
      !insertmacro SAY "removed Quintar; kept your files in $INSTDIR (run the uninstaller with /PURGE to remove them too)"
    ${Else}
      !insertmacro SAY "removed Quintar"
    ${EndIf}
  ${EndIf}
SectionEnd
