#pragma once
// The update checker's network defaults over the shared HTTP client: the
// feed request and the streamed package download. Both block; the checker
// calls them on worker threads.

#include "updates/UpdateChecker.h"

namespace morvane::updates {

// GET with a 15 s limit and "User-Agent: Morvane/<version> (Linux)"; a status
// outside 200…299 throws.
UpdateChecker::FetchFn defaultFetch(const QString& currentVersion);
// Streams into "morvane-update-<UUID>.deb" in the private temporary folder
// with a fresh connection and no cookies; a body beyond the announced size
// ends the download at once; the partial file never stays behind.
UpdateChecker::DownloadFn defaultDownload(const QString& currentVersion);

}  // namespace morvane::updates
