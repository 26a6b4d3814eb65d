// Installs the crash reporter with the report folder given as the first
// argument, then fails the way the second argument names: a signal name
// (raised or caused for real), "exception" (an uncaught exception) or
// "fault" (a segmentation fault while the handler reads the stack).
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/crash/CrashReporter.h"

namespace {
volatile int g_zero = 0;
volatile int g_seven = 7;

// Real faults on purpose: kept out of the undefined-behaviour checks of a
// sanitised build, which would otherwise stop before the signal is raised.
[[noreturn]] __attribute__((no_sanitize("undefined"))) void fail(const char* how) {
    if (!std::strcmp(how, "SIGSEGV")) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    } else if (!std::strcmp(how, "SIGFPE")) {
        volatile int x = g_seven / g_zero;
        (void)x;
    } else if (!std::strcmp(how, "SIGILL")) {
        __builtin_trap();
    } else if (!std::strcmp(how, "SIGABRT")) {
        std::abort();
    } else if (!std::strcmp(how, "SIGTRAP")) {
        std::raise(SIGTRAP);
    } else if (!std::strcmp(how, "SIGBUS")) {
        std::raise(SIGBUS);
    } else if (!std::strcmp(how, "exception")) {
        throw std::runtime_error("the render queue gave up on /srv/media/holiday.mov");
    } else if (!std::strcmp(how, "fault")) {
        morvane::CrashReporter::testing::faultInsideHandler(true);
        std::raise(SIGSEGV);
    }
    std::fprintf(stderr, "crash_child: unknown way to fail: %s\n", how);
    std::exit(3);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("MorvaneTests"));
    QCoreApplication::setApplicationName(QStringLiteral("crash-child"));
    morvane::CrashReporter::InstallOptions options;
    options.folder = QString::fromLocal8Bit(argv[1]);
    morvane::CrashReporter::install(options);
    fail(argv[2]);
}
