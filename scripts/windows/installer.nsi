; Rowquill's Windows installer, built by package.sh:
;   makensis -INPUTCHARSET UTF8 -DVERSION=x.y.z -DSTAGE=<staged folder> [-DOUTFILE=<setup.exe>] installer.nsi
;
; It installs for the current user by default: into the user's own programs
; folder, with the user's Start menu, desktop and uninstall entry, and without
; asking for an administrator. Installing for every user of the computer
; (Program Files, HKLM, the shared Start menu and desktop) is chosen on its
; first page or with /ALLUSERS, and only that asks for elevation: the installer
; starts itself again elevated and waits for it.
;
; Command line: /S silent; /ALLUSERS or /CURRENTUSER (skips the choice);
; /D=<folder> (last). The uninstaller takes /S, and /ALLUSERS is implied by
; where it stands.
;
; Which install an upgrade goes to, when neither /ALLUSERS nor /CURRENTUSER is
; given: where Rowquill is installed for all users and not for this user, that
; install is the one to upgrade. The choice page comes with "all users"
; selected, and a silent install (/S) takes it as /ALLUSERS, elevating if it
; must, or fails with 740 (ERROR_ELEVATION_REQUIRED) when it cannot, rather
; than put a second copy, for this user only, beside the first: deployment
; scripts upgrade with a bare /S. Anywhere else the current user is the
; default, and /CURRENTUSER always installs for this user alone.

Unicode true
; The programs are 64-bit only, so the installer is too: it sees the 64-bit
; registry and Program Files as they are.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
SetCompressorDictSize 32
RequestExecutionLevel user

!ifndef VERSION
  !error "VERSION is not defined (makensis -DVERSION=x.y.z)"
!endif
!ifndef STAGE
  !error "STAGE is not defined (makensis -DSTAGE=<the folder package.sh staged>)"
!endif
!ifndef OUTFILE
  !define OUTFILE "rowquill-${VERSION}-setup-x64.exe"
!endif
!define PUBLISHER "Rowquill developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Rowquill"
!define ERROR_CANCELLED 1223
!define ERROR_ELEVATION_REQUIRED 740

; What to install and to remove, file by file, from the staged folder.
!tempfile FILE_LISTS
!system 'bash "${__FILEDIR__}/nsis-file-lists.sh" "${STAGE}" "${FILE_LISTS}"' = 0
!include "${FILE_LISTS}"
!delfile "${FILE_LISTS}"

!include MUI2.nsh
!include nsDialogs.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinVer.nsh
!include WinMessages.nsh

Name "Rowquill ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "Rowquill ${VERSION}"
ShowInstDetails hide
ShowUninstDetails hide

Var AllUsers      ; 1 when installing for every user
Var ModeChosen    ; 1 when the command line chose, so the choice page is skipped
Var GivenDir      ; the folder /D= named, which the defaults never replace
Var UninstallArgs ; what the uninstall entry passes to Uninstall.exe
Var Relaunched    ; 1 in the elevated installer the choice page started
Var Elevated      ; 1 in an installer or uninstaller started elevated by another
Var CurrentUserRadio
Var AllUsersRadio

!define MUI_ICON "${STAGE}/icon.ico"
!define MUI_UNICON "${STAGE}/icon.ico"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!define MUI_PAGE_CUSTOMFUNCTION_PRE WelcomePre
!define MUI_PAGE_CUSTOMFUNCTION_SHOW WelcomeShow
!insertmacro MUI_PAGE_WELCOME
Page custom ModePage ModePageLeave
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "运行 Rowquill"
!define MUI_FINISHPAGE_RUN_FUNCTION LaunchRowquill
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "SimpChinese"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "Rowquill"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "Rowquill ${VERSION} 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "© 2026 ${PUBLISHER}"

; Starts $R8 with the parameters $R9 elevated (the UAC prompt) and waits for
; it. $R7 is its exit code, or empty when it did not start, with Windows'
; error code in $R6 (ERROR_CANCELLED when the prompt was declined).
!macro RUN_ELEVATED PREFIX
Function ${PREFIX}RunElevated
  Push $0
  Push $1
  Push $2
  Push $3
  StrCpy $R7 ""
  ; SHELLEXECUTEINFOW as x64 lays it out (the System plug-in packs structures,
  ; so the padding is written out): SEE_MASK_NOCLOSEPROCESS, SW_SHOWNORMAL.
  System::Call '*(i 112, i 0x40, p $HWNDPARENT, w "runas", w R8, w R9, p 0, i 1, i 0, p 0, p 0, p 0, p 0, i 0, i 0, p 0, p 0) p .r0'
  System::Call 'shell32::ShellExecuteExW(p r0) i .r1 ?e'
  Pop $R6
  ${If} $1 <> 0
    System::Call '*$0(i, i, p, p, p, p, p, i, i, p, p, p, p, i, i, p, p .r2)'
    ${If} $2 P<> 0
      System::Call 'kernel32::WaitForSingleObject(p r2, i -1) i'
      System::Call 'kernel32::GetExitCodeProcess(p r2, *i .r3) i'
      System::Call 'kernel32::CloseHandle(p r2) i'
      StrCpy $R7 $3
    ${Else}
      StrCpy $R7 0
    ${EndIf}
  ${EndIf}
  System::Free $0
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro RUN_ELEVATED ""
!insertmacro RUN_ELEVATED "un."

!macro IS_ADMIN RESULT
  UserInfo::GetAccountType
  Pop ${RESULT}
  !ifdef TEST_AS_STANDARD_USER
    ; Wine runs everything as an administrator: a build for testing the
    ; elevation pretends to be a standard user until started elevated.
    ${If} $Elevated != 1
      StrCpy ${RESULT} "User"
    ${EndIf}
  !endif
!macroend

; /ELEVATED marks the copy another one started elevated; it never starts one
; in turn (with UAC off, "runas" starts a standard user's copy unelevated).
!macro READ_ELEVATED
  StrCpy $Elevated 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/ELEVATED" $R1
  ${IfNot} ${Errors}
    StrCpy $Elevated 1
  ${EndIf}
!macroend

; The shell folders, the registry root (SHCTX) and the default folder of the mode chosen.
Function ApplyMode
  ${If} $AllUsers == 1
    SetShellVarContext all
    StrCpy $UninstallArgs " /ALLUSERS"
  ${Else}
    SetShellVarContext current
    StrCpy $UninstallArgs ""
  ${EndIf}
  ${If} $GivenDir != ""
    StrCpy $INSTDIR $GivenDir
  ${Else}
    ReadRegStr $R0 SHCTX "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $R0 != ""
      StrCpy $INSTDIR $R0
    ${ElseIf} $AllUsers == 1
      StrCpy $INSTDIR "$PROGRAMFILES64\Rowquill"
    ${Else}
      ; Windows' own folder for programs a user installs for themselves (FOLDERID_UserProgramFiles).
      StrCpy $INSTDIR "$LOCALAPPDATA\Programs\Rowquill"
    ${EndIf}
  ${EndIf}
FunctionEnd

; For every user without an administrator's rights: run again elevated with
; the same choices. Leaves $R7 as RunElevated does; empty when not needed.
Function ElevateForAllUsers
  StrCpy $R7 ""
  StrCpy $R6 ""
  ${If} $AllUsers == 1
    !insertmacro IS_ADMIN $R0
    ${If} $R0 != "Admin"
    ${AndIf} $Elevated == 1
      StrCpy $R6 ${ERROR_ELEVATION_REQUIRED}
    ${ElseIf} $R0 != "Admin"
      StrCpy $R8 $EXEPATH
      StrCpy $R9 "/ALLUSERS /ELEVATED"
      ${If} ${Silent}
        StrCpy $R9 "$R9 /S"
      ${ElseIf} $ModeChosen == 0
        StrCpy $R9 "$R9 /RELAUNCHED"
      ${EndIf}
      ${If} $GivenDir != ""
        StrCpy $R9 "$R9 /D=$GivenDir"
      ${EndIf}
      Call RunElevated
      ${If} $R7 == ""
      ${AndIf} $R6 == ""
        StrCpy $R6 ${ERROR_ELEVATION_REQUIRED}
      ${EndIf}
    ${EndIf}
  ${EndIf}
FunctionEnd

Function .onInit
  SetRegView 64
  ${IfNot} ${AtLeastWin7}
    MessageBox MB_OK|MB_ICONSTOP "Rowquill 需要 Windows 7 或更新版本。" /SD IDOK
    SetErrorLevel 1150 ; ERROR_OLD_WIN_VERSION
    Quit
  ${EndIf}
  StrCpy $GivenDir $INSTDIR
  !insertmacro READ_ELEVATED
  StrCpy $AllUsers 0
  StrCpy $ModeChosen 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/ALLUSERS" $R1
  ${IfNot} ${Errors}
    StrCpy $AllUsers 1
    StrCpy $ModeChosen 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/CURRENTUSER" $R1
  ${IfNot} ${Errors}
    StrCpy $AllUsers 0
    StrCpy $ModeChosen 1
  ${EndIf}
  StrCpy $Relaunched 0
  ClearErrors
  ${GetOptions} $R0 "/RELAUNCHED" $R1
  ${IfNot} ${Errors}
    StrCpy $Relaunched 1
  ${EndIf}
  ; The way it was installed before, when that was for every user (and this
  ; user has no copy of their own): preselected on the choice page, and what
  ; a silent install upgrades, so that it never leaves the old version in
  ; Program Files beside a new one of this user's.
  ${If} $ModeChosen == 0
    ReadRegStr $R1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ReadRegStr $R2 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $R1 != ""
    ${AndIf} $R2 == ""
      StrCpy $AllUsers 1
    ${EndIf}
  ${EndIf}
  Call ApplyMode
  ; Chosen on the command line, or silent (no page will ask): elevate now if
  ; needed.
  ${If} $ModeChosen == 1
  ${OrIf} ${Silent}
    Call ElevateForAllUsers
    ${If} $R7 != ""
      SetErrorLevel $R7
      Quit
    ${ElseIf} $R6 != ""
      MessageBox MB_OK|MB_ICONSTOP "为所有用户安装需要管理员权限。" /SD IDOK
      SetErrorLevel $R6
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

Function SetShield
  ; $0: 1 to show the UAC shield on the Next button, 0 to take it off.
  GetDlgItem $1 $HWNDPARENT 1
  SendMessage $1 ${BCM_SETSHIELD} 0 $0
FunctionEnd

Function WelcomePre
  ; The elevated installer goes on where the first one stopped.
  ${If} $Relaunched == 1
    Abort
  ${EndIf}
FunctionEnd

Function WelcomeShow
  StrCpy $0 0
  Call SetShield
FunctionEnd

Function UpdateShield
  Pop $0 ; the radio button clicked
  StrCpy $0 0
  ${NSD_GetState} $AllUsersRadio $1
  ${If} $1 == ${BST_CHECKED}
    !insertmacro IS_ADMIN $1
    ${If} $1 != "Admin"
      StrCpy $0 1
    ${EndIf}
  ${EndIf}
  Call SetShield
FunctionEnd

Function ModePage
  ${If} $ModeChosen == 1
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "选择安装方式" "为谁安装 Rowquill？"
  nsDialogs::Create 1018
  Pop $0
  ${If} $0 == error
    Abort
  ${EndIf}
  ${NSD_CreateRadioButton} 0 8u 100% 12u "仅为我安装(&M)（推荐）"
  Pop $CurrentUserRadio
  ${NSD_CreateLabel} 12u 22u -12u 24u "安装到当前用户自己的程序文件夹，只在自己的开始菜单和桌面创建快捷方式，不需要管理员权限。"
  Pop $0
  ${NSD_CreateRadioButton} 0 56u 100% 12u "为这台电脑的所有用户安装(&A)"
  Pop $AllUsersRadio
  ${NSD_CreateLabel} 12u 70u -12u 24u "安装到 Program Files，每个用户的开始菜单和桌面都有快捷方式。需要管理员权限。"
  Pop $0
  ${If} $AllUsers == 1
    ${NSD_Check} $AllUsersRadio
  ${Else}
    ${NSD_Check} $CurrentUserRadio
  ${EndIf}
  ${NSD_OnClick} $CurrentUserRadio UpdateShield
  ${NSD_OnClick} $AllUsersRadio UpdateShield
  Push $AllUsersRadio
  Call UpdateShield
  nsDialogs::Show
FunctionEnd

Function ModePageLeave
  ${NSD_GetState} $AllUsersRadio $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $AllUsers 1
  ${Else}
    StrCpy $AllUsers 0
  ${EndIf}
  Call ApplyMode
  StrCpy $0 0
  Call SetShield
  ${If} $AllUsers != 1
    Return
  ${EndIf}
  !insertmacro IS_ADMIN $0
  ${If} $0 == "Admin"
    Return
  ${EndIf}
  HideWindow
  Call ElevateForAllUsers
  ${If} $R7 != ""
    ; The elevated installer did the installing.
    SetErrorLevel $R7
    Quit
  ${EndIf}
  ShowWindow $HWNDPARENT ${SW_SHOW}
  BringToFront
  ${If} $R6 != ""
    ${If} $R6 == ${ERROR_CANCELLED}
      MessageBox MB_OK|MB_ICONEXCLAMATION "没有得到管理员权限，无法为所有用户安装。可以改选「仅为我安装」。"
    ${Else}
      MessageBox MB_OK|MB_ICONSTOP "无法以管理员身份启动安装程序（错误 $R6）。"
    ${EndIf}
    StrCpy $0 1
    Call SetShield
    Abort
  ${EndIf}
FunctionEnd

; Windows keeps a running program's files from being written or deleted:
; installing or uninstalling under a running Rowquill would leave a mix of
; two versions, so it waits until both programs are closed.
!macro CHECK_NOT_RUNNING PREFIX
Function ${PREFIX}CheckNotRunning
  Push $0
  Push $1
  ${Do}
    StrCpy $1 ""
    ${If} ${FileExists} "$INSTDIR\rowquill.exe"
      ClearErrors
      FileOpen $0 "$INSTDIR\rowquill.exe" a
      ${If} ${Errors}
        StrCpy $1 "rowquill.exe"
      ${Else}
        FileClose $0
      ${EndIf}
    ${EndIf}
    ${If} ${FileExists} "$INSTDIR\rowquill-cli.exe"
      ClearErrors
      FileOpen $0 "$INSTDIR\rowquill-cli.exe" a
      ${If} ${Errors}
        StrCpy $1 "rowquill-cli.exe"
      ${Else}
        FileClose $0
      ${EndIf}
    ${EndIf}
    ${If} $1 == ""
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Rowquill 正在运行（$1）。请先关闭它，再点「重试」。" /SD IDCANCEL IDRETRY check_again
    SetErrorLevel 32 ; ERROR_SHARING_VIOLATION
    Quit
    check_again:
  ${Loop}
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro CHECK_NOT_RUNNING ""
!insertmacro CHECK_NOT_RUNNING "un."

Function LaunchRowquill
  ${If} $AllUsers == 1
    ; The installer runs elevated here; Explorer starts the program as the
    ; user who is logged on, not as the administrator.
    Exec '"$WINDIR\explorer.exe" "$INSTDIR\rowquill.exe"'
  ${Else}
    Exec '"$INSTDIR\rowquill.exe"'
  ${EndIf}
FunctionEnd

Section "Rowquill" SecProgram
  SectionIn RO
  Call CheckNotRunning
  ; A version installed here before goes first, by its own uninstaller, so
  ; that nothing it had and this one lacks stays behind. Only where the
  ; registry says Rowquill is, so that no other program's uninstaller is run.
  ReadRegStr $0 SHCTX "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
  ${AndIf} ${FileExists} "$INSTDIR\Uninstall.exe"
    DetailPrint "正在移除旧版本……"
    ExecWait '"$INSTDIR\Uninstall.exe" /S$UninstallArgs _?=$INSTDIR'
  ${EndIf}

  !insertmacro InstallFiles
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "Rowquill"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\icon.ico"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"$UninstallArgs'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe"$UninstallArgs /S'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" ${INSTALLED_SIZE_KB}
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1

  ; The shortcut starts in the program's folder and takes the icon from icon.ico.
  SetOutPath "$INSTDIR"
  CreateShortCut "$SMPROGRAMS\Rowquill.lnk" "$INSTDIR\rowquill.exe" "" "$INSTDIR\icon.ico" 0 SW_SHOWNORMAL "" "按 Excel 的每一行填写 Word 模板"
SectionEnd

Section "桌面快捷方式" SecDesktop
  SetOutPath "$INSTDIR"
  CreateShortCut "$DESKTOP\Rowquill.lnk" "$INSTDIR\rowquill.exe" "" "$INSTDIR\icon.ico" 0 SW_SHOWNORMAL "" "按 Excel 的每一行填写 Word 模板"
SectionEnd

Function un.onInit
  SetRegView 64
  !insertmacro READ_ELEVATED
  StrCpy $AllUsers 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/ALLUSERS" $R1
  ${IfNot} ${Errors}
    StrCpy $AllUsers 1
  ${Else}
    ; Run from the folder without options: the registry says whose it is.
    ReadRegStr $R1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ReadRegStr $R2 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $R1 == $INSTDIR
    ${AndIf} $R2 != $INSTDIR
      StrCpy $AllUsers 1
    ${EndIf}
  ${EndIf}
  ${If} $AllUsers == 1
    !insertmacro IS_ADMIN $R0
    ${If} $R0 != "Admin"
      StrCpy $R7 ""
      ${If} $Elevated != 1
        ; The copy in TEMP starts itself again, so it can still delete Uninstall.exe.
        StrCpy $R8 $EXEPATH
        StrCpy $R9 "/ALLUSERS /ELEVATED"
        ${If} ${Silent}
          StrCpy $R9 "$R9 /S"
        ${EndIf}
        StrCpy $R9 "$R9 _?=$INSTDIR"
        Call un.RunElevated
      ${EndIf}
      ${If} $R7 != ""
        SetErrorLevel $R7
      ${Else}
        MessageBox MB_OK|MB_ICONSTOP "卸载为所有用户安装的 Rowquill 需要管理员权限。" /SD IDOK
        SetErrorLevel ${ERROR_ELEVATION_REQUIRED}
      ${EndIf}
      Quit
    ${EndIf}
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Call un.CheckNotRunning
  ; The shortcuts and the uninstall entry are this folder's only when the
  ; registry says so (another copy may be the one installed).
  ReadRegStr $0 SHCTX "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    Delete "$SMPROGRAMS\Rowquill.lnk"
    Delete "$DESKTOP\Rowquill.lnk"
    DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  ${EndIf}
  !insertmacro UninstallFiles
  Delete "$INSTDIR\Uninstall.exe"
  ; Only when empty: whatever the user keeps there stays. The window's
  ; remembered folders (HKCU\Software\Rowquill) stay too.
  RMDir "$INSTDIR"
SectionEnd
