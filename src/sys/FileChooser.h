#pragma once

#include <string>

#include "sys/Status.h"

namespace sys {

enum class FileChooserMode { ChooseFolder, OpenFile, SaveFile };

struct FileChooserOptions {
    FileChooserMode mode = FileChooserMode::OpenFile;
    // Offered as the preferred file type (other types stay allowed); "" for none.
    std::string extension;
};

// Shows the desktop's file chooser (zenity, or the platform context's
// fileChooserProgram, started without a shell) and waits for the user. The
// chosen path; a failure with ECANCELED when the user cancelled (the chooser
// ended with status 1), and with another errno value when the chooser could
// not show or answer: ENOENT when there is none, EIO when it ended otherwise
// than with a choice or a cancel, EPROTO when it printed no single path.
Result<std::string> runFileChooser(const FileChooserOptions& options);

} // namespace sys
