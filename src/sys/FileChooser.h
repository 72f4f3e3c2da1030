#pragma once

#include <string>

namespace sys {

enum class FileChooserMode { ChooseFolder, OpenFile, SaveFile };

struct FileChooserOptions {
    FileChooserMode mode = FileChooserMode::OpenFile;
    // Offered as the preferred file type (other types stay allowed); "" for none.
    std::string extension;
};

// Shows the desktop's file chooser (zenity, started without a shell) and waits
// for the user. True with the chosen path; false when the user cancels, the
// chooser fails, or zenity is not installed.
bool runFileChooser(const FileChooserOptions& options, std::string& path);

// Tests: the program to run instead of zenity (it gets zenity's arguments and
// prints the chosen path); "" restores zenity from PATH.
void setFileChooserProgram(const std::string& program);

} // namespace sys
