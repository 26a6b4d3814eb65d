#pragma once
// Paths, scratch folders and event-loop waits shared by the tests.
#include <QByteArray>
#include <QString>

#include <functional>

namespace morvane::test {

// The source tree root (MORVANE_SOURCE_DIR, set by ctest).
QString sourceDir();
// The build tree root (MORVANE_BUILD_DIR, set by ctest).
QString buildDir();
// A fresh, empty folder under the build tree's test scratch area. It is left
// in place after the test so failures can be examined.
QString scratchDir(const QString& name);

// Random bytes behind a run of H.263 picture headers (4CIF, 704 x 576): the
// media engine takes such a file for raw H.263 video, and no picture of it
// decodes.
QByteArray undecodableMovieBytes();

namespace events {
// Runs the event loop in 10 ms slices until done() holds or ms milliseconds
// pass; false on timeout.
bool spinUntil(const std::function<bool()>& done, int ms = 10000);
}  // namespace events

}  // namespace morvane::test
