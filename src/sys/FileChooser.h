#pragma once

#include <string>

namespace sys {

enum class FileChooserMode { ChooseFolder, OpenFile, SaveFile };

struct FileChooserOptions {
    FileChooserMode mode = FileChooserMode::OpenFile;
    // Offered as the preferred file type (other types stay allowed); "" for none.
    std::string extension;
};

// Shows the desktop's file chooser (zenity, or the platform context's
// fileChooserProgram, started without a shell) and waits for the user. True with the chosen path;
// false when the user cancels, the chooser fails, or zenity is not installed.
bool runFileChooser(const FileChooserOptions& options, std::string& path);

} // namespace sys
