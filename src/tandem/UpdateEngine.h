#pragma once

#include <string>

#include "sys/ZipArchive.h"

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

// Replaces the current folder by the contents of a zip archive. The archive
// is unpacked into a fresh folder beside it; only when every entry was
// accepted and written in full are the running update-engine processes ended
// and the new folder swapped in, so a failed install (archive not an existing
// file, refused entry, write failure, size or expansion past `limits`) leaves
// the installation as it was (an empty current folder when there was none).
// The older folder is left alone.
bool installUpdateEngineArchive(
    const std::string& archivePath,
    const sys::ZipExtractionLimits& limits = sys::ZipExtractionLimits());

// Ends the update-engine processes and removes both folders; errors ignored.
void removeUpdateEngineFolders();

// Sends SIGKILL to every running application with either update-engine
// bundle identifier and waits until they have exited, round after round
// until none is left (bounded: gives up after 100 rounds of at most 150 ms
// when a process cannot be ended).
void endUpdateEngineProcesses();

} // namespace tandem
