#pragma once

#include <string>

#include "sys/Status.h"

namespace sys {

// Checks that nobody but this user can change what is in the folder
// `relative` below `base`, or put something else in its place:
// - every folder from `base` down to it, and every folder above `base`,
//   belongs to this user or (only `base` and above) to root;
// - none of them may be written by other users, except a folder from `base`
//   up that is sticky (others cannot rename or remove what is not theirs in
//   it, as in /tmp). A folder its group may write counts as written by others
//   unless that group is this user's own (named as the user, the user's
//   primary group, nobody else in it).
// Links on the way count by where they lead. Fails with EPERM, naming the
// folder that is not safe and why, or with the system's error when a folder
// is missing or cannot be looked at.
Status checkPrivateFolder(const std::string& base, const std::string& relative);

// Makes the folder `relative` below `base`, each missing folder on the way
// with `mode`, one level at a time, checking each level as above before
// going on: nothing is made in a folder another user could change. Fails
// with EPERM as checkPrivateFolder does, or with the error of a folder that
// cannot be made.
Status makePrivateFolders(const std::string& base, const std::string& relative, unsigned mode);

} // namespace sys
