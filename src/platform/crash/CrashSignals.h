#pragma once
// The fatal paths of the crash reporter: the signal handlers and the
// terminate hook, and the stack capture they share with non-fatal reports.
// Internal to the crash reporter.

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace morvane::CrashReporter::detail {

// What the signal path writes, prepared on the GUI thread at install.
struct SignalReportTemplate {
    QString folder;            // report folder (opened as a descriptor)
    QByteArray head;           // {"kind":"crash","app_version":…,"device_id":…,"error_type":"
    QByteArray localeJSON;     // the locale as an escaped JSON string, quotes included
    std::int64_t launchMonotonicNs = 0;
};

// Opens the folder, prepares file names and the module table, arms the
// terminate hook and the six signal handlers (once per process; a second call
// only refreshes the template).
void armFatalHandlers(const SignalReportTemplate& tpl);
// Re-reads the loaded modules (plugins loaded after install).
void refreshModuleTable();
// The once-flag: true when this call claimed the crash (the terminate hook
// uses it so the abort that follows writes no second report).
bool claimCrash();
void setFaultInsideHandler(bool on);
// CLOCK_MONOTONIC now, in nanoseconds (what the signal path measures uptime with).
std::int64_t monotonicNowNs();

// Raw return addresses of the calling thread, innermost first.
int captureStack(void** frames, int capacity);
// "#n module+0xoffset symbol" lines for the addresses.
QString renderStack(void* const* frames, int count);
// The symbol nearest to `offset` in the loaded module of that file name, when
// this process has one (for stacks written by an earlier run).
QString approximateSymbol(const QString& moduleName, std::uintptr_t offset);

}  // namespace morvane::CrashReporter::detail
