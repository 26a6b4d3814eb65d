#pragma once
// Per-user private folders for files the program writes for itself.
//
// The system temporary folder on Linux is shared by every user, so files
// that must be reused across runs (shape sticker pictures, the placeholder
// movie) are never written there directly: they go to a folder that belongs
// to the current user and that nobody else can read or write (mode 0700).
//
// Both functions are stateless and safe to call from any thread. They create
// the folder when it is missing and return its absolute path, or an empty
// string when no private folder could be had.

#include <QString>

namespace morvane {

// <temporary folder>/morvane-<uid>, created 0700. A folder of that name that
// is a symbolic link, belongs to another user or cannot be made private is
// never used; the cache folder's "tmp" subfolder is used instead.
QString privateTempDir();

// $XDG_CACHE_HOME/morvane (usually ~/.cache/morvane), created 0700.
QString privateCacheDir();

// $XDG_DATA_HOME/morvane (usually ~/.local/share/morvane), created 0700, or
// its subfolder `sub` (one name, no '/'), created 0700 as well. For files a
// saved project refers to and that must outlive a reboot (shape stickers).
QString privateDataDir(const QString& sub = QString());

namespace detail {
// privateTempDir() under an explicit temporary root (for tests and callers
// that need a specific file system). Returns an empty string when `root`
// yields no private folder; no fallback is tried.
QString privateDirUnder(const QString& root, const QString& name);
}  // namespace detail

}  // namespace morvane
