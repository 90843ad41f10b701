/*
 * Holds the installer's built-in texts in a constant table and finds them by key.
 * FindBuiltInMessage returns the text of one key, BuiltInMessages the whole table for callers that
 * walk it. Many texts are format strings, and the key spells out the arguments: "Error%dOpening%s"
 * takes an integer, then a string. A changed text must therefore keep its conversions, or the
 * arguments its callers pass no longer fit. Nothing here changes at run time, so both functions
 * can be called from several threads without a lock.
 */
#include "ScriptModel/BuiltInMessages.h"

#include <cstring>

namespace {

// Each text holds exactly the conversions of its key, in the same order.
constexpr BuiltInMessage kMessages[] = {
    // Buttons, titles and the windows' texts
    {"OK", "OK"},
    {"Cancel", "Cancel"},
    {"Install", "Install"},
    {"Browse", "Browse"},
    {"Select", "Select"},
    {"SelectFolder", "Select Folder..."},
    {"Choose", "Choose"},
    {"RepairButton", "Repair"},
    {"Installer", "Installer"},
    {"Warning", "Warning"},
    {"Error", "Error"},
    {"ConfirmAgreement", "Please read the agreement and accept it to go on."},
    {"ScrollToEnd", "Please scroll to the end of the agreement to go on."},
    {"MacOS_InstallationSize", "Installation size:"},
    {"MacOS_AvailableDiskSpace", "Available disk space:"},
    {"MacOS_%sWillBeInstalledInto", "%s will be installed into:"},
    {"Win32_PleaseChooseDirectory", "Choose the folder for the game and click Install."},
    {"Win32_PleaseFindGameDirectory", "Choose the folder that holds the game."},
    {"GameNotFoundTitle", "The game could not be found."},
    {"GameNotFoundBody", "Choose the folder that holds the game."},
    {"PleaseInsertCD%s", "Please insert the disc \"%s\"."},
    {"%.1fMB", "%.1f MB"},
    {"%.1fGB", "%.1f GB"},

    // Start-up and the outcome of a run
    {"UnableToStartUp", "The installer was unable to start up."},
    {"UnableToLoadData", "The installer could not load its data."},
    {"InstallerCouldntInitialize", "The installer could not prepare the installation."},
    {"NoInternalArchive%s", "The installation data \"%s\" was not found."},
    {"NoInstallationDataIn%s", "The folder \"%s\" holds no installation data (\"kor-final.VKR\" or \"kor-patch.VKR\")."},
    {"NoLocalizationIn%s", "The installation data \"%s\" holds no \"Localization.xml\"."},
    {"PreparingToInstall", "Preparing to install..."},
    {"InstallFailed", "The installation failed."},
    {"InstallSuccessful", "The installation succeeded."},
    {"InstalledWithWarnings", "The installation succeeded with warnings."},
    {"InstalledSkipping%d", "The installation succeeded with warnings: %d failed step(s) were skipped; the install log names them."},
    {"InstallCanceled", "The installation was cancelled."},
    {"InstallStopped", "The installation was stopped."},
    {"InstallationHalted", "The installation was halted."},
    {"StoppingInstallation", "Stopping the installation..."},
    {"CleaningUp", "Cleaning up..."},
    {"ClickRepairButton", "Click Repair to repair the game."},
    {"ContactTechSupport", "Contact technical support."},
    {"TryDownloadingAgain", "Try downloading it again."},
    {"ConflictWarning", "Please read the following before the installation goes on."},
    {"FilesMayBeLeftBehind", "Some files of the installation may have been left behind."},
    {"FilesMustBeClosed", "The game's files must be closed before the installation can go on."},
    {"WaitingForFileClose", "Waiting for the game's files to be closed..."},
    {"%sAlreadyInstalled", "%s is installed already."},
    {"InvalidProductCode", "The product code of the patch is not valid."},
    {"NoLanguagesInstalled", "No language of the game is installed."},
    {"ErrorInstallingDirectX", "The system components could not be installed."},
    {"DiskIsTooFullFor%s", "The disk is too full for %s."},
    {"CertainDiskHas%sButNeeds%sToInstall%s", "The disk has %s free but needs %s to install %s."},
    {"CannotInstallInSystemDirectory", "The game cannot be installed in a system folder."},
    {"CantInstallUnderKorFolder", "The game cannot be installed inside the folder of another installation of the game."},
    {"CannotWriteToDestination", "The installer cannot write to the folder."},
    {"Win32_InvalidDirectory", "The folder name is not valid."},
    {"Win32_NotEnoughSpace", "There is not enough free space."},
    {"Win32_DirectoryDoesNotExist", "The folder does not exist."},
    {"Win32_DirectoryExists", "The folder exists already."},
    {"Disc%sNotFound", "The disc \"%s\" was not found."},
    {"Disc%sWith%sNotFound", "The disc \"%s\" (\"%s\") was not found."},

    // Progress and the install log
    {"Installing%s", "Installing \"%s\"."},
    {"Installing%sTo%sOn%s", "Installing \"%s\" to \"%s\" on %s."},
    {"Installing%sInto%s", "Installing \"%s\" into \"%s\"."},
    {"Migrating%sInto%s", "Moving \"%s\" into \"%s\"."},
    {"UnknownExtension", "files"},
    {"InstalledFolder%s", "Installed folder \"%s\"."},
    {"InstalledFile%s", "Installed file \"%s\"."},
    {"DeletedFolder%s", "Deleted folder \"%s\"."},
    {"DeletedFile%s", "Deleted file \"%s\"."},
    {"CreatedShortcut%s", "Created shortcut \"%s\"."},

    // Files, folders and archives
    {"ErrorReading%s", "Error reading \"%s\"."},
    {"ErrorWriting%s", "Error writing \"%s\"."},
    {"Error%dReading%s", "Error %d reading \"%s\"."},
    {"Error%dReading%sInArchive%s", "Error %d reading \"%s\" in archive \"%s\"."},
    {"Error%dOpening%s", "Error %d opening \"%s\"."},
    {"Error%dOpening%sInArchive%s", "Error %d opening \"%s\" in archive \"%s\"."},
    {"Error%dClosing%s", "Error %d closing \"%s\"."},
    {"Error%dWriting%s", "Error %d writing \"%s\"."},
    {"Error%dCreating%sWith%dBytes", "Error %d creating \"%s\" with %d bytes."},
    {"Error%dGettingSizeOf%s", "Error %d getting the size of \"%s\"."},
    {"ErrorDeletingFile%s", "The file \"%s\" could not be deleted."},
    {"ErrorDeletingFolder%s", "The folder \"%s\" could not be deleted."},
    {"ErrorApplyingPatch%s", "The patch could not be applied to \"%s\"."},
    {"ErrorVerifying%sonDisk%s", "\"%s\" on the disc \"%s\" failed its check."},
    {"MediaNotInFolder%s", "\"%s\" does not hold this disc."},
    {"MediaError%dReading%sonDisk%s", "Error %d reading \"%s\" on the disc \"%s\"."},
    {"MediaError%dReading%sin%sonDisk%s", "Error %d reading \"%s\" in \"%s\" on the disc \"%s\"."},
    {"CouldntOpenFile", "A file could not be opened."},
    {"CouldntOpenFile%s", "Could not open \"%s\"."},
    {"CouldntCreateFile%s", "Could not create \"%s\"."},
    {"CouldntCreateFolder%s", "Could not create the folder \"%s\"."},
    {"CouldntWriteFile%s", "Could not write \"%s\"."},
    {"CouldntRename%sTo%s", "Could not rename \"%s\" to \"%s\"."},
    {"CouldntCreateShortcut%s", "Could not create the shortcut \"%s\"."},
    {"CouldntCreateRegistryKey%s%s", "Could not store the setting \"%s\" \"%s\"."},
    {"ErrorRemovingRegistryKey%s%s", "Could not remove the setting \"%s\" \"%s\"."},
    {"File%sNotFound", "The file \"%s\" was not found."},
    {"File%sIsCorrupt", "The file \"%s\" is damaged."},
    {"File%sIsReadOnly", "The file \"%s\" cannot be written."},
    {"File%sIsOver4GB", "The file \"%s\" is 4 GB or larger."},
    {"File%sAlreadyExists", "The file \"%s\" exists already."},
    {"File%sAlreadyOpenedAs%s", "The file \"%s\" is open already as \"%s\"."},
    {"File%sWillBeOverwritten", "The file \"%s\" will be replaced."},
    {"Folder%sNotFound", "The folder \"%s\" was not found."},
    {"Folder%sAlreadyExists", "The folder \"%s\" exists already."},
    {"FolderContentsWillBeErased", "Its contents will be erased."},
    {"RequiredFile%sMissing", "The required file \"%s\" is missing."},
    {"RequiredFolder%sMissing", "The required folder \"%s\" is missing."},
    {"Path%sTooLong", "The path \"%s\" is too long."},
    {"Name%sTooLong", "The name of \"%s\" is too long to be installed (the installer writes it under a longer working name first)."},
    {"Path%sOutsideItsLocation", "The path \"%s\" leads outside the folder it belongs in."},

    // Versions a patch expects
    {"%sExpectedVersion%d.%d.%d.%d", "%s: version %d.%d.%d.%d was expected."},
    {"%sExpectedVersion%d.%d.%d.%dExactlyButYouHaveNewer%d.%d.%d.%d",
     "%s: version %d.%d.%d.%d was expected, but the installed version %d.%d.%d.%d is newer."},
    {"%sExpectedVersion%d.%d.%d.%dExactlyButYouHaveOlder%d.%d.%d.%d",
     "%s: version %d.%d.%d.%d was expected, but the installed version %d.%d.%d.%d is older."},
    {"%sExpectedVersion%d.%d.%d.%dOrOlderButYouHave%d.%d.%d.%d",
     "%s: version %d.%d.%d.%d or older was expected, but the installed version is %d.%d.%d.%d."},
    {"%sNotExpectingVersion%d.%d.%d.%d", "%s: this patch does not apply to version %d.%d.%d.%d."},
};

}  // namespace

// The key is looked up as it is written in the table, conversions included: a caller asks for
// "File%sNotFound", not for a key with the file's name filled in, and formats the returned text
// afterwards. A null key and an unknown key both give null, so the result must be tested before it
// is used as a format. The returned pointer leads into static storage: it stays valid for the life
// of the program and must not be freed.
const char* FindBuiltInMessage(const char* key) {
  if (key == nullptr) return nullptr;
  // The entries are grouped by subject and not sorted, so the scan goes from the top and a binary
  // search would not work. The first match wins: if a key were entered twice, the later text would
  // never be returned. Looking up "Cancel" fails on "OK" and stops at the second entry; an unknown
  // key costs one comparison for each entry.
  for (const BuiltInMessage& message : kMessages) {
    // The whole key must match, case included, so "cancel" finds nothing. Keys that share a
    // beginning stay apart: "CouldntOpenFile" gives a complete sentence without arguments, while
    // "CouldntOpenFile%s" gives one that needs a path. Mixing up the two would leave a conversion
    // without its argument or drop the path from the message.
    if (std::strcmp(message.key, key) == 0) return message.text;
  }
  // Null, and not an empty text or the key itself, lets the caller tell a missing entry from a
  // found one and choose its own fallback.
  return nullptr;
}

// Returns the first entry and stores the number of entries in count, which must not be null
// because it is written without a test. The number is the size of the array divided by the size of
// one entry, so a line added to the table is counted without further change. The table has no
// closing null entry; a caller must stop at count.
const BuiltInMessage* BuiltInMessages(size_t* count) {
  *count = sizeof kMessages / sizeof kMessages[0];
  // The array becomes a plain pointer here and loses its length, which is why the count travels
  // separately. The entries remain owned by this table and are read-only.
  return kMessages;
}
