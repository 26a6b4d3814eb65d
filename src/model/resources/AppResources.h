#pragma once
// Lookup of the program's own resources.
//
// Resources (the logo, the update window's pictures, the shipped fonts) live
// in a folder named "Morvane_Morvane.bundle". Depending on how the program was
// built and started, that folder sits in the install prefix's share folder, in
// the folder of the executable, or in the source tree of a build. The lookup
// tries a fixed list of base folders, in order, and the first hit wins:
//
//   1. <prefix>/share/morvane, with <prefix> the parent of the executable's
//      folder (an installed program: <prefix>/bin/morvane);
//   2. the folder of the executable;
//   3. the build tree the executable belongs to: walking up from the
//      executable's folder (at most four levels) to the first folder holding
//      Morvane's CMakeCache.txt, then that folder's "resources" and the source
//      tree's "resources" named by the cache;
//   4. "resources" in the source tree named by the MORVANE_SOURCE_DIR
//      environment variable.
//
// Parent folders of the executable are never probed themselves: such a folder
// (the home folder, a downloads folder) is often writable by the user and a
// resource folder dropped there must not be picked up. A base folder, or its
// resource folder, that any user may write to is skipped as well.
//
// The file system is asked anew on every call; nothing is cached. All
// functions are stateless and may be called from any thread.

#include <QString>
#include <QStringList>

#include <optional>

namespace morvane::AppResources {

// The name of the resource folder inside every base folder.
inline constexpr const char* kBundleName = "Morvane_Morvane.bundle";

// The path of <base>/Morvane_Morvane.bundle/<resource>.<extension> for the
// first base where something (file or folder) exists at that path. The dot is
// always inserted, so an empty extension looks for "<resource>.".
std::optional<QString> url(const QString& resource, const QString& extension);

// The path of <base>/Morvane_Morvane.bundle/<name> for the first base where
// that path is a folder. A plain file of that name does not count.
std::optional<QString> directoryURL(const QString& name);

// The base folders probed right now, in order (existing folders only).
QStringList baseCandidates();

namespace detail {
// The base folders for an executable in `appDir`, with `sourceDirEnv` the
// value of MORVANE_SOURCE_DIR (empty when unset).
QStringList baseCandidatesFor(const QString& appDir, const QString& sourceDirEnv);
std::optional<QString> urlIn(const QStringList& bases, const QString& resource, const QString& extension);
std::optional<QString> directoryIn(const QStringList& bases, const QString& name);
}  // namespace detail

}  // namespace morvane::AppResources
