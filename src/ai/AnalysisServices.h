#pragma once
// The AI services behind the tools' AIServices seam: silence detection,
// transcription, on-screen text, hosted completions, tracking and the
// user's secrets, each call forwarded to its service here and every failure
// turned into AIServices::Error with the service's own text.
//
//   auto services = makeAnalysisServices(secretStore, [] { return siteURL(); });
//
// Thread rules are the services' own: every call blocks; call from a worker.
// Secrets are read from the store on each use and never kept or logged.

#include "platform/keychain/SecretStore.h"
#include "tools/AIServices.h"

#include <functional>
#include <memory>

namespace morvane {

// `siteURL` gives the web-service base URL at the moment of a hosted
// completion (the setting may change while the program runs).
std::shared_ptr<AIServices> makeAnalysisServices(std::shared_ptr<keychain::SecretStore> secrets,
                                                 std::function<QString()> siteURL);

}  // namespace morvane
