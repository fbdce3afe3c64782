; The Windows game's installer, made by scripts/windows with Debian's NSIS:
; carolime3-setup.exe. It installs the game for the player alone, with no
; administrator asked for (in %LOCALAPPDATA%\Programs\Carolime 3), or, run
; with /ALLUSERS by an administrator, for everyone (in Program Files); a
; Start-menu shortcut; and an uninstaller that Windows lists in its
; installed apps. An installed game keeps its scores in the player's own
; folder, %APPDATA%\Carolime 3, which uninstalling leaves. In French, or in
; English where Windows speaks it. Silent with /S.
;
; Given by scripts/windows: GAME (the game's folder), FILES (the list of its
; files, for the uninstaller to take away those and nothing else), ICON,
; VERSION, OUT.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
ManifestSupportedOS all
RequestExecutionLevel user

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Carolime3"
!define PUBLISHER "Les d${U+00E9}veloppeurs de Carolime 3"

Name "Carolime 3"
OutFile "${OUT}"
InstallDir "$LOCALAPPDATA\Programs\Carolime 3"
BrandingText "Carolime 3 ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1036 "ProductName" "Carolime 3"
VIAddVersionKey /LANG=1036 "FileDescription" "Installation de Carolime 3"
VIAddVersionKey /LANG=1036 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1036 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1036 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1036 "LegalCopyright" "${U+00A9} 2026 ${PUBLISHER} (licence MIT)"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\carolime3.exe"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; French first: the game's own language, and the installer's where Windows
; speaks neither.
!insertmacro MUI_LANGUAGE "French"
!insertmacro MUI_LANGUAGE "English"

LangString NeedsAdministrator 1036 "Pour installer Carolime 3 pour tous les utilisateurs (/ALLUSERS), lancez l'installation en tant qu'administrateur. Sans /ALLUSERS, elle l'installe pour vous seul, sans droits d'administrateur."
LangString NeedsAdministrator 1033 "To install Carolime 3 for all users (/ALLUSERS), run the installer as an administrator. Without /ALLUSERS it installs the game for you alone, with no administrator rights."
LangString Description 1036 "Jeu de m${U+00E9}moire musical"
LangString Description 1033 "A musical memory game"
LangString WithSpeech 1036 "Carolime 3 (avec la voix)"
LangString WithSpeech 1033 "Carolime 3 (with speech)"
LangString WithSpeechDescription 1036 "Le jeu dit chaque phase ${U+00E0} voix haute"
LangString WithSpeechDescription 1033 "The game says each phase aloud"

Var forEveryone

Function .onInit
  StrCpy $forEveryone "no"
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/ALLUSERS" $1
  ${IfNot} ${Errors}
    UserInfo::GetAccountType
    Pop $1
    ${If} $1 != "Admin"
      MessageBox MB_OK|MB_ICONSTOP "$(NeedsAdministrator)" /SD IDOK
      Abort
    ${EndIf}
    StrCpy $forEveryone "yes"
    ; (Unless /D= chose another folder. $LOCALAPPDATA is the player's until
    ; the context is everyone's.)
    ${If} $INSTDIR == "$LOCALAPPDATA\Programs\Carolime 3"
      StrCpy $INSTDIR "$PROGRAMFILES64\Carolime 3"
    ${EndIf}
    SetShellVarContext all
  ${EndIf}
FunctionEnd

Section
  SetOutPath "$INSTDIR"
  File /r "${GAME}\*.*"
  ; What tells the game it is installed (its scores then go to the
  ; player's own folder), and the uninstaller for whom.
  WriteINIStr "$INSTDIR\carolime3.ini" "Carolime 3" "scores" "appdata"
  WriteINIStr "$INSTDIR\carolime3.ini" "Carolime 3" "everyone" "$forEveryone"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; (The shortcut starts in the game's folder, as a player expects.)
  CreateShortcut "$SMPROGRAMS\Carolime 3.lnk" "$INSTDIR\carolime3.exe" "" "$INSTDIR\carolime3.exe" 0 \
    SW_SHOWNORMAL "" "$(Description)"
  ; For a player who hears the game rather than sees it (with a screen
  ; reader running, the first shortcut speaks too).
  CreateShortcut "$SMPROGRAMS\$(WithSpeech).lnk" "$INSTDIR\carolime3.exe" "--speak" "$INSTDIR\carolime3.exe" 0 \
    SW_SHOWNORMAL "" "$(WithSpeechDescription)"

  WriteRegStr SHCTX "${KEY}" "DisplayName" "Carolime 3"
  WriteRegStr SHCTX "${KEY}" "DisplayIcon" "$INSTDIR\carolime3.exe,0"
  WriteRegStr SHCTX "${KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${KEY}" "Comments" "$(Description)"
  WriteRegStr SHCTX "${KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD SHCTX "${KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD SHCTX "${KEY}" "EstimatedSize" "$0"
SectionEnd

Function un.onInit
  ReadINIStr $0 "$INSTDIR\carolime3.ini" "Carolime 3" "everyone"
  ${If} $0 == "yes"
    SetShellVarContext all
  ${EndIf}
FunctionEnd

; The game's own files and nothing else (a folder the player chose may hold
; theirs); the scores in %APPDATA% are the player's and stay.
Section Uninstall
  Delete "$SMPROGRAMS\Carolime 3.lnk"
  Delete "$SMPROGRAMS\Carolime 3 (avec la voix).lnk"
  Delete "$SMPROGRAMS\Carolime 3 (with speech).lnk"
  !include "${FILES}"
  Delete "$INSTDIR\stdout.txt"
  Delete "$INSTDIR\stderr.txt"
  Delete "$INSTDIR\carolime3.ini"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey SHCTX "${KEY}"
SectionEnd
