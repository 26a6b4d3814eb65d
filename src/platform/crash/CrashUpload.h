#pragma once
// The crash reporter's uploader over the shared HTTP client: one POST of a
// report body, JSON in and out, 60 seconds at most.

#include "platform/crash/CrashReporter.h"

namespace morvane::CrashReporter {

Uploader httpUploader();

}  // namespace morvane::CrashReporter
