#pragma once
// The desktop's user folders (the XDG user dirs Videos, Desktop and
// Documents) where movies are exported.
//
// A new account may not have them yet: the desktop's user-dirs tool makes
// them at the first graphical login, and a session without one (a server, a
// fresh container) never does. userFolder() makes the folder then as that
// tool would: where the user-dirs settings name it (else ~/Videos and so
// on), the folder itself only, with the usual permissions (0755 less the
// umask), and only when its parent exists. A folder the desktop has disabled
// (set to the home folder) is never made and yields nothing.
//
// Stateless; safe on any thread.

#include <QStandardPaths>
#include <QString>

namespace morvane {

// The folder of `location` (MoviesLocation, DesktopLocation or
// DocumentsLocation), made when missing; empty when it is disabled or cannot
// be had.
QString userFolder(QStandardPaths::StandardLocation location);

// When `folder` (a path, "." and ".." removed) is one of those three folders
// and it is missing, makes it as userFolder() does. True when it exists now.
bool makeUserFolderIfNamed(const QString& folder);

}  // namespace morvane
