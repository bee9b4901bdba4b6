; The Windows installer of Quintar: per user, without elevation, into %LOCALAPPDATA%\Quintar,
; started with the user's session (HKCU ...\Run) and listed in Apps & features with its
; uninstaller. Made by BUILD/make-windows-packages (make-packages.sh.in; target `installer`):
;   makensis /DVERSION=1.2.3 /DVERSION4=1.2.3.0 /DSERVICE_DIR=<service folder>
;            /DHELPER=<setup-helper.exe> /DUNINSTALL=<uninstall.exe> /DICON=<quintar.ico>
;            /DWELCOME=<welcome.bmp> /DFILES_NSH=<program-files.nsh> /DOUTFILE=<setup.exe> quintar.nsi
;
; The uninstaller NSIS writes is uninstall-steps.exe; uninstall.exe (uninstall.cpp), which
; Apps & features and deployment tools run, runs it and waits for it.
;
; Command line (every option also works in silent mode, /S; any other argument is refused
; with exit code 2 before anything is written):
;   /ORIGINS=ORIGIN,ORIGIN,...  page origins that may connect without a question ("*": every
;                               site), written to [WebSocket] ALLOWED_ORIGINS of security.ini
;                               on every install (first, upgrade, reinstall); without it the
;                               file keeps its own;
;                               quote it when it holds blanks: /ORIGINS="https://a.example, https://b.example"
;   /PORT=N                     the WebSocket port, 1-65534: pins [Quintar] PORT=N and WSS_PORT=N+1
;                               in security.ini, where pages cannot change them (every install)
;   /POLICYPORT=N               the socket policy server's port, 0-65535 (0: none): pins
;                               [Security] PORT=N (every install)
;   /STOPTIMEOUT=SECONDS        how long to wait for the running service to end (default 60)
;   /DOWNGRADE                  installs over a newer version, which is refused without it
; Uninstaller: /S, /PURGE (also remove the settings, the files pages stored and the logs),
; /STOPTIMEOUT=SECONDS.
;
; An upgrade stops the running service of the folder (and no other Quintar) and waits for it
; to end, replaces the program files only and keeps every other file of the folder; the
; default settings files are written only where none is. Exit codes: 0 done, 1 installed but
; the service did not start, 2 nothing was done (a bad option, a downgrade without
; /DOWNGRADE, or the running service did not stop), 3 cancelled by the user.
Unicode true
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include FileFunc.nsh
!include TextFunc.nsh
!include WordFunc.nsh
!include MUI2.nsh
!include nsDialogs.nsh
!include "${FILES_NSH}"

!define PRODUCT "Quintar"
!define PUBLISHER "Quintar"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; Where Windows keeps the user's own switch of a Run entry (Task Manager, Startup apps).
!define STARTUP_APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quintar"
!define CONSOLE_LINK "Quintar console.lnk"
!define STOP_LINK "Stop Quintar.lnk"
!define DEFAULT_STOP_TIMEOUT 60
; What the MSI package writes (quintar.wxs): the versions of its components.
!define MSI_KEY "Software\Quintar\Package"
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

Var Origins        ; the value of /ORIGINS=
Var OriginsGiven   ; 1 when /ORIGINS= was given
Var Port           ; the value of /PORT=
Var PortGiven      ; 1 when /PORT= was given
Var PolicyPort     ; the value of /POLICYPORT=
Var PolicyPortGiven
Var StopTimeout
Var Purge          ; 1 when /PURGE was given, or the box of the uninstaller's page ticked
Var PurgeBox       ; that box
Var DowngradeAllowed ; 1 when /DOWNGRADE was given
Var InstalledVersion ; the version $INSTDIR holds, "" when none or it cannot be told
Var WelcomeTitle   ; "Quintar 1.2.3", "Upgrade Quintar from 1.2.2 to 1.2.3", ...
Var OptionError    ; why the command line cannot be followed, or empty

; Our own icon and welcome picture (cmake/windows/make-artwork.py), not NSIS's.
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${WELCOME}"
!define MUI_CUSTOMFUNCTION_ABORT OnCancel
!define MUI_CUSTOMFUNCTION_UNABORT un.OnCancel
!define MUI_WELCOMEPAGE_TITLE "$WelcomeTitle"
!define MUI_PAGE_CUSTOMFUNCTION_SHOW WelcomeShow
!define MUI_WELCOMEPAGE_TEXT "${PRODUCT} lets web pages on this computer use pens, the clipboard and files.$\r$\n$\r$\nIt installs for you only, into $INSTDIR, and starts with your Windows session. An upgrade keeps your settings and the files pages stored.$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
UninstPage custom un.ConfirmPage un.ConfirmPageLeave
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"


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
; (CommandLineToArgvW), so that a quoted value may hold blanks and slashes. Any other argument
; is refused: a misspelt option would otherwise do nothing, silently. NSIS's own /S and /NCRC
; pass, and so does its last argument, which takes the rest of the line unquoted: /D=FOLDER for
; the installer, _?=FOLDER for the uninstaller.
!macro READ_OPTIONS_FUNCTION UN LAST
Function ${UN}ReadOptions
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $OriginsGiven 0
  StrCpy $PortGiven 0
  StrCpy $PolicyPortGiven 0
  StrCpy $Purge 0
  StrCpy $DowngradeAllowed 0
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
      System::Call 'kernel32::lstrlenW(p r4) i .r3'
      ${If} $3 >= ${NSIS_MAX_STRLEN}
        StrCpy $OptionError "an option is longer than ${NSIS_MAX_STRLEN} characters"
        ${Break}
      ${EndIf}
      System::Call 'kernel32::lstrcpynW(w .r3, p r4, i ${NSIS_MAX_STRLEN})'
      StrCpy $4 $3 3
      ${If} $4 S== "${LAST}"
        ${Break}
      ${EndIf}
      Push $3
      Call ${UN}ReadOption
      ${If} $OptionError != ""
        ${Break}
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
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend

; One argument (on the stack) of the installer's command line; sets $OptionError when it is
; none of its options. The names ignore case, as NSIS's string comparison does.
Function ReadOption
  Exch $0
  Push $1
  StrCpy $1 $0 9
  ${If} $0 S== "/S"
  ${OrIf} $0 S== "/NCRC"
  ${ElseIf} $1 == "/ORIGINS="
    StrCpy $Origins $0 "" 9
    StrCpy $OriginsGiven 1
  ${ElseIf} $0 == "/DOWNGRADE"
    StrCpy $DowngradeAllowed 1
  ${Else}
    StrCpy $1 $0 6
    ${If} $1 == "/PORT="
      StrCpy $Port $0 "" 6
      StrCpy $PortGiven 1
    ${Else}
      StrCpy $1 $0 12
      ${If} $1 == "/POLICYPORT="
        StrCpy $PolicyPort $0 "" 12
        StrCpy $PolicyPortGiven 1
      ${Else}
        StrCpy $1 $0 13
        ${If} $1 == "/STOPTIMEOUT="
          StrCpy $StopTimeout $0 "" 13
        ${Else}
          StrCpy $OptionError 'unknown option "$0" (the options: /S, /ORIGINS=, /PORT=, /POLICYPORT=, /STOPTIMEOUT=, /DOWNGRADE, /D=)'
        ${EndIf}
      ${EndIf}
    ${EndIf}
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; The same for the uninstaller's.
Function un.ReadOption
  Exch $0
  Push $1
  StrCpy $1 $0 13
  ${If} $0 S== "/S"
  ${OrIf} $0 S== "/NCRC"
  ${ElseIf} $0 == "/PURGE"
    StrCpy $Purge 1
  ${ElseIf} $1 == "/STOPTIMEOUT="
    StrCpy $StopTimeout $0 "" 13
  ${Else}
    StrCpy $OptionError 'unknown option "$0" (the options: /S, /PURGE, /STOPTIMEOUT=)'
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

!insertmacro READ_OPTIONS_FUNCTION "" "/D="
!insertmacro READ_OPTIONS_FUNCTION "un." "_?="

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

; The version $INSTDIR holds: the one the installer recorded when the folder is the registered
; one, else its quintar.exe's version resource.
Function ReadInstalledVersion
  Push $0
  Push $1
  Push $2
  Push $3
  StrCpy $InstalledVersion ""
  ${If} ${FileExists} "$INSTDIR\quintar.exe"
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 == $INSTDIR
      ReadRegStr $InstalledVersion HKCU "${UNINSTALL_KEY}" "DisplayVersion"
    ${EndIf}
    ${If} $InstalledVersion == ""
      ClearErrors
      GetDLLVersion "$INSTDIR\quintar.exe" $0 $1
      ${IfNot} ${Errors}
        IntOp $2 $0 >> 16
        IntOp $2 $2 & 0xFFFF
        IntOp $3 $0 & 0xFFFF
        IntOp $1 $1 >> 16
        IntOp $1 $1 & 0xFFFF
        StrCpy $InstalledVersion "$2.$3.$1"
      ${EndIf}
    ${EndIf}
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; What this install is, for the welcome page and its window; refuses a downgrade unless
; /DOWNGRADE was given.
Function CheckVersions
  Push $0
  StrCpy $WelcomeTitle "${PRODUCT} ${VERSION}"
  ${If} ${FileExists} "$INSTDIR\quintar.exe"
    StrCpy $WelcomeTitle "Upgrade ${PRODUCT} to ${VERSION}"
  ${EndIf}
  ${If} $InstalledVersion != ""
    ${VersionCompare} $InstalledVersion "${VERSION}" $0
    ${If} $0 = 0
      StrCpy $WelcomeTitle "Reinstall ${PRODUCT} ${VERSION}"
    ${ElseIf} $0 = 2
      StrCpy $WelcomeTitle "Upgrade ${PRODUCT} from $InstalledVersion to ${VERSION}"
    ${ElseIf} $DowngradeAllowed = 1
      StrCpy $WelcomeTitle "Downgrade ${PRODUCT} from $InstalledVersion to ${VERSION}"
    ${Else}
      StrCpy $OptionError "${PRODUCT} $InstalledVersion is installed, newer than ${VERSION} (/DOWNGRADE installs this one all the same)"
    ${EndIf}
  ${EndIf}
  Pop $0
FunctionEnd

Function WelcomeShow
  SendMessage $HWNDPARENT ${WM_SETTEXT} 0 "STR:$WelcomeTitle"
FunctionEnd

; A cancel on a page: exit code 3 (NSIS's own 1 is "installed, but not started" here).
Function OnCancel
  SetErrorLevel 3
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
  Call ReadInstalledVersion
  ${If} $OptionError == ""
    Call CheckVersions
  ${EndIf}
  ; One folder, one owner: the MSI package's install (its key path) is upgraded by a newer MSI.
  ReadRegStr $0 HKCU "${MSI_KEY}" "Program"
  ${If} $OptionError == ""
  ${AndIf} $0 != ""
    StrCpy $OptionError "${PRODUCT} $0 is installed by its MSI package; upgrade it with the newer MSI, or remove it first (Apps & features)"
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

; Runs the helper with its arguments. What it says shows in the details as it comes (it may
; wait a minute for the service), and goes to standard output once it has ended; leaves its
; exit status in $0 and its result lines (not its progress) in $1, for a message box.
!macro HELPER ARGS
  Delete "$PLUGINSDIR\said.txt"
  nsExec::ExecToLog '"$PLUGINSDIR\setup-helper.exe" --said "$PLUGINSDIR\said.txt" ${ARGS}'
  Pop $0
  !ifdef __UNINSTALL__
    Call un.EchoSaid
  !else
    Call EchoSaid
  !endif
!macroend

; The helper's lines from its --said file to standard output; the result lines, which do not
; start with a tab as its progress lines do, into $1.
!macro ECHO_SAID_FUNCTION UN
Function ${UN}EchoSaid
  Push $2
  Push $3
  Push $4
  Push $5
  StrCpy $1 ""
  System::Call 'kernel32::GetStdHandle(i -11) p .r3'
  ClearErrors
  FileOpen $2 "$PLUGINSDIR\said.txt" r
  ${IfNot} ${Errors}
    ${Do}
      ClearErrors
      FileRead $2 $4
      ${If} ${Errors}
        ${Break}
      ${EndIf}
      ${TrimNewLines} $4 $4
      StrCpy $5 $4 1
      ${If} $5 == "$\t"
        StrCpy $4 $4 "" 1
      ${Else}
        StrCpy $1 "$1$4$\r$\n"
      ${EndIf}
      ${If} $3 <> 0
      ${AndIf} $3 <> -1
        FileWrite $3 "$4$\r$\n"
      ${EndIf}
    ${Loop}
    FileClose $2
  ${EndIf}
  ${TrimNewLines} $1 $1
  Pop $5
  Pop $4
  Pop $3
  Pop $2
FunctionEnd
!macroend
!insertmacro ECHO_SAID_FUNCTION ""
!insertmacro ECHO_SAID_FUNCTION "un."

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
  SetOverwrite off
  !insertmacro QUINTAR_DEFAULT_FILES INSTALL_FILE
  SetOverwrite on
  ; The origins given, written on every install (first, upgrade, reinstall); without the
  ; option security.ini keeps its own. The profile functions, as the service reads the file.
  ${If} $OriginsGiven = 1
    WriteINIStr "$INSTDIR\security.ini" "WebSocket" "ALLOWED_ORIGINS" "$Origins"
    ${If} $Origins == "*"
      !insertmacro SAY "pages of every site may connect, without a question (ALLOWED_ORIGINS=*)"
    ${Else}
      !insertmacro SAY "pages of these origins may connect without a question: $Origins"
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

  ; The Start menu: the console page in the default browser, and the stop tool (which says in
  ; a message box what it did).
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${CONSOLE_LINK}" "$INSTDIR\quintar.exe" "--console" \
    "$INSTDIR\quintar.exe" 0 SW_SHOWNORMAL "" "Opens the Quintar console page in your browser"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${STOP_LINK}" "$INSTDIR\quintar-stop.exe" "/VERBOSE" \
    "$INSTDIR\quintar-stop.exe" 0 SW_SHOWNORMAL "" "Stops the running Quintar"

  WriteUninstaller "$INSTDIR\uninstall-steps.exe"
  File "/oname=uninstall.exe" "${UNINSTALL}"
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
  ${AndIf} $InstalledVersion != ""
    !insertmacro SAY "upgraded $INSTDIR from $InstalledVersion to ${VERSION}"
  ${ElseIf} $R9 = 1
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

; The uninstaller's one question: whether the settings and stored files go too (/PURGE ticks
; the box).
Function un.ConfirmPage
  !insertmacro MUI_HEADER_TEXT "Uninstall ${PRODUCT}" "Remove ${PRODUCT} from your account."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 40u "${PRODUCT} is stopped and removed from $INSTDIR, with its Start-menu entries and its start with your Windows session. Your settings, the files pages stored and the logs stay in the folder unless you tick the box."
  Pop $0
  ${NSD_CreateCheckbox} 0 48u 100% 12u "&Also remove my settings and stored files"
  Pop $PurgeBox
  ${If} $Purge = 1
    ${NSD_Check} $PurgeBox
  ${EndIf}
  GetDlgItem $0 $HWNDPARENT 1
  SendMessage $0 ${WM_SETTEXT} 0 "STR:$(^UninstallBtn)"
  ${NSD_SetFocus} $PurgeBox
  nsDialogs::Show
FunctionEnd

Function un.ConfirmPageLeave
  ${NSD_GetState} $PurgeBox $0
  ${If} $0 = ${BST_CHECKED}
    StrCpy $Purge 1
  ${Else}
    StrCpy $Purge 0
  ${EndIf}
FunctionEnd

Function un.OnCancel
  SetErrorLevel 1
FunctionEnd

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
    Delete "$SMPROGRAMS\${PRODUCT}\${CONSOLE_LINK}"
    Delete "$SMPROGRAMS\${PRODUCT}\${STOP_LINK}"
    RMDir "$SMPROGRAMS\${PRODUCT}"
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
    ; uninstall.exe has moved itself out of the folder while this runs.
    Delete "$INSTDIR\uninstall.exe"
    Delete "$INSTDIR\uninstall-steps.exe"
    RMDir "$INSTDIR"
    ${If} ${FileExists} "$INSTDIR\*.*"
      !insertmacro SAY "removed Quintar; kept your files in $INSTDIR (run the uninstaller with /PURGE to remove them too)"
    ${Else}
      !insertmacro SAY "removed Quintar"
    ${EndIf}
  ${EndIf}
SectionEnd
