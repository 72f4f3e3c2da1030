#pragma once

#include <string>

namespace tandem {

// Where the update engine lives: the user's Applications folder, "Tavo",
// "Orbela Tandem", then "Update Engine" (current) or "Tavo Mobile Update
// Engine" (older installations). Empty when there is no home folder.
std::string updateEngineFolderPath();
std::string legacyUpdateEngineFolderPath();

// The first existing of: current folder + "Update Engine.app", current folder
// + "Tavo Mobile Update Engine.app", older folder + "Tavo Mobile Update
// Engine.app"; "" when none exists.
std::string installedUpdateEngineApplication();
// The current folder when it exists, else the older one when it exists, else "".
std::string installedUpdateEngineFolder();

// Replaces the current folder by the contents of a zip archive (after ending
// the running update-engine processes). False when the archive is not an
// existing file, the folder cannot be created, or extraction fails or is
// refused for any entry. The older folder is left alone.
bool installUpdateEngineArchive(const std::string& archivePath);

// Ends the update-engine processes and removes both folders; errors ignored.
void removeUpdateEngineFolders();

// Sends SIGKILL to every running application with either update-engine
// bundle identifier, every 150 ms until none is left (bounded: gives up
// after 100 rounds when a process cannot be ended).
void endUpdateEngineProcesses();

} // namespace tandem
