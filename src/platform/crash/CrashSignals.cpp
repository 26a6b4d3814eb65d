/*
 * Turns a fatal signal or an uncaught exception into one report file in the crash folder.
 * armFatalHandlers prepares the folder descriptor, file names, JSON pieces and module table in
 * static storage, so that onFatalSignal can format into g_buffer and write with plain system
 * calls. g_state settles which thread reports, and both fatal paths go through it: onTerminate
 * claims the crash, writes its report and aborts, and the SIGABRT that follows finds the crash
 * already taken. captureStack and renderStack run outside the signal handler, so renderStack may
 * allocate and demangle.
 */
#include "platform/crash/CrashSignals.h"

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <cxxabi.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#include "platform/crash/CrashReporter.h"

namespace morvane::CrashReporter::detail {

namespace {

// ---- State prepared at install, read by the signal path ------------------

struct Module {
    // The range is half-open, from the lowest loaded segment to just past the highest. Printed
    // offsets count from start.
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char name[160] = {};
};
struct ModuleTable {
    // Entries past count are stale or empty. Once all 768 are used, further modules are left out
    // and their frames print as bare addresses.
    int count = 0;
    Module modules[768];
};

// Two tables so a refresh never changes the one a handler may be reading.
ModuleTable g_tables[2];
// Index of the published table, or -1 until the first refreshModuleTable; readers must handle -1.
std::atomic<int> g_activeTable{-1};
char g_exeName[160] = {};

constexpr int kSlots = 2;  // 0: the report, 1: the one written after a fault in the handler
// Held open so that the handler can create files by bare name, without building a path. While it
// is negative, writeFile does nothing.
int g_dirfd = -1;
char g_tmpName[kSlots][96] = {};
char g_finalName[kSlots][96] = {};
// JSON that stops inside the error_type string; writeSignalReport continues from that point. It
// has to fit in 4095 bytes, because copyName cuts the rest.
char g_head[4096] = {};
std::size_t g_headLen = 0;
char g_locale[512] = {};
std::size_t g_localeLen = 0;
std::int64_t g_launchNs = 0;

// 0 idle, 1 a crash is being handled, 2 its report is written.
std::atomic<int> g_state{0};
// Kernel thread id of the thread that claimed the crash. It separates a fault inside the handler
// from a crash on a second thread.
std::atomic<long> g_handlingThread{0};
std::atomic<int> g_firstSignal{0};
std::atomic<bool> g_faultInHandler{false};
std::atomic<bool> g_armed{false};

// The handler runs on this stack, so it can still work when the fault was an overflow of the
// normal one.
alignas(16) char g_altStack[256 * 1024];
// Static to keep it off the handler's stack. A second report after a fault in the handler starts
// again from its first byte.
char g_buffer[96 * 1024];

constexpr int kSignals[] = {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS, SIGTRAP};

const char* signalName(int sig) {
    switch (sig) {
    case SIGABRT: return "SIGABRT";
    case SIGILL: return "SIGILL";
    case SIGSEGV: return "SIGSEGV";
    case SIGFPE: return "SIGFPE";
    case SIGBUS: return "SIGBUS";
    case SIGTRAP: return "SIGTRAP";
    // Reached with 0 when a fault interrupts onTerminate: that path claims the crash without
    // setting g_firstSignal.
    default: return "SIGNAL";
    }
}

// ---- Async-signal-safe text building --------------------------------------

struct Writer {
    // Next byte to write; end is one past the last usable byte. Text that does not fit is dropped
    // silently, and no terminator is added, so callers take the length from p.
    char* p;
    char* end;
    void raw(const char* s, std::size_t n) {
        while (n-- && p < end) *p++ = *s++;
    }
    void str(const char* s) { raw(s, std::strlen(s)); }
    // JSON string content (no quotes).
    void escaped(const char* s) {
        static const char hex[] = "0123456789abcdef";
        for (; *s && p < end; ++s) {
            const unsigned char c = static_cast<unsigned char>(*s);
            if (c == '"' || c == '\\') {
                raw("\\", 1);
                raw(s, 1);
            } else if (c < 0x20) {
                const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                raw(u, 6);
            } else {
                raw(s, 1);
            }
        }
    }
    void hex(std::uintptr_t v) {
        char digits[2 * sizeof v];
        int n = 0;
        // Digits come out lowest first and are then written backwards: 0x1a3 is stored as 3, a, 1.
        // The do-while makes zero print as 0x0.
        do {
            digits[n++] = "0123456789abcdef"[v & 15];
            v >>= 4;
        } while (v && n < int(sizeof digits));
        str("0x");
        while (n) raw(&digits[--n], 1);
    }
    void dec(std::int64_t v) {
        if (v < 0) {
            str("-");
            v = -v;
        }
        char digits[24];
        int n = 0;
        do {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        } while (v && n < 24);
        while (n) raw(&digits[--n], 1);
    }
};

std::int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);  // async-signal-safe
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Scans without locks, so it can run in the signal handler. The acquire load pairs with the
// release store in refreshModuleTable, so a published table is seen complete.
const Module* moduleFor(std::uintptr_t address) {
    const int t = g_activeTable.load(std::memory_order_acquire);
    if (t < 0) return nullptr;
    const ModuleTable& table = g_tables[t];
    for (int i = 0; i < table.count; ++i)
        if (address >= table.modules[i].start && address < table.modules[i].end) return &table.modules[i];
    return nullptr;
}

// One frame as "#n module+0xoffset" (or "#n 0xaddress" outside every module).
void frameLine(Writer& w, int index, std::uintptr_t address) {
    w.str("#");
    w.dec(index);
    w.str(" ");
    if (const Module* m = moduleFor(address)) {
        w.escaped(m->name);
        w.str("+");
        // With start 0x5000 and address 0x5a30 this prints +0xa30. Such an offset still means
        // something in a later run, where the module may load elsewhere.
        w.hex(address - m->start);
    } else {
        w.hex(address);
    }
}

// Writes under the temporary name and renames only when every byte went out, so the final name
// never shows a short report.
void writeFile(int slot, const char* data, std::size_t size) {
    if (g_dirfd < 0) return;
    const int fd = openat(g_dirfd, g_tmpName[slot], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        // An error leaves done below size, which makes the last step delete the partial file.
        if (n <= 0) break;
        done += std::size_t(n);
    }
    // Pushes the data to disk before the rename makes the report visible.
    fsync(fd);
    close(fd);
    if (done == size) renameat(g_dirfd, g_tmpName[slot], g_dirfd, g_finalName[slot]);
    else unlinkat(g_dirfd, g_tmpName[slot], 0);
}

// The fault the crash tests ask for inside the handler: a real one, kept out
// of the undefined-behaviour checks of a sanitised build.
__attribute__((no_sanitize("undefined"), noinline)) void faultOnPurpose() {
    // volatile keeps the compiler from dropping the store.
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

void writeSignalReport(int sig, bool withStack, int slot) {
    Writer w{g_buffer, g_buffer + sizeof g_buffer - 1};
    const char* name = signalName(sig);
    w.raw(g_head, g_headLen);
    w.str(name);
    w.str("\",\"message\":\"Fatal signal ");
    w.str(name);
    w.str("\",\"stack_trace\":\"");
    if (withStack) {
        // The nested run passes withStack as false, so it skips this line and the test fault
        // happens once.
        if (g_faultInHandler.load()) faultOnPurpose();
        void* frames[128];
        const int n = unw_backtrace(frames, 128);
        for (int i = 0; i < n; ++i) {
            // Writes a backslash and an n, since a JSON string may not hold a raw line break.
            if (i) w.str("\\n");
            frameLine(w, i, reinterpret_cast<std::uintptr_t>(frames[i]));
        }
    } else {
        w.str("(no stack: the crash handler itself failed while reading it)");
    }
    w.str("\",\"metadata\":{\"uptime_seconds\":");
    // Integer division drops the fraction: 12.9 seconds is reported as 12.
    w.dec((monotonicNs() - g_launchNs) / 1000000000);
    w.str(",\"locale\":");
    w.raw(g_locale, g_localeLen);
    w.str("}}");
    writeFile(slot, g_buffer, std::size_t(w.p - g_buffer));
}

// Restores the default action and raises the signal again, so the process ends with that signal as
// its cause and its parent sees it. The unblocking matters because a blocked signal would only
// stay pending.
void endBySignal(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

void onFatalSignal(int sig, siginfo_t*, void*) {
    const long self = long(syscall(SYS_gettid));
    int expected = 0;
    // When the exchange fails, expected receives the state that was found, and the branches below
    // test that value.
    if (g_state.compare_exchange_strong(expected, 1)) {
        g_handlingThread.store(self);
        g_firstSignal.store(sig);
        writeSignalReport(sig, true, 0);
        g_state.store(2);
    } else if (expected == 1 && g_handlingThread.load() == self) {
        // A fault inside this very handler: the first report never finished.
        // Write a shorter one for the original signal, without the stack.
        g_state.store(3);
        // g_state is 3 by now, so one more fault on this thread matches no branch and goes
        // straight to endBySignal instead of recursing.
        writeSignalReport(g_firstSignal.load(), false, 1);
    } else if (expected == 1) {
        // Another thread is writing the report: give it a moment to finish.
        for (int i = 0; i < 300 && g_state.load() == 1; ++i) {
            // 10 ms a turn for at most 300 turns, so a second crashing thread waits about three
            // seconds before it ends the process.
            timespec ts{0, 10 * 1000 * 1000};
            nanosleep(&ts, nullptr);
        }
    }
    endBySignal(sig);
}

[[noreturn]] void onTerminate() {
    if (claimCrash()) {
        QString type = QStringLiteral("std::terminate");
        QString message;
        // Null when std::terminate was called with no exception in flight; the default type then
        // stays.
        if (std::type_info* t = abi::__cxa_current_exception_type()) {
            int status = 0;
            // The result comes from malloc and must be freed here. When demangling fails, the
            // mangled name is used.
            char* demangled = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
            type = QString::fromUtf8(status == 0 && demangled ? demangled : t->name());
            std::free(demangled);
            try {
                // Rethrowing gives access to what(). A thrown type not derived from std::exception
                // lands in the catch-all and gets the fallback message.
                std::rethrow_exception(std::current_exception());
            } catch (const std::exception& e) {
                message = QString::fromUtf8(e.what());
            } catch (...) {
            }
        }
        if (message.isEmpty()) message = QStringLiteral("Uncaught exception");
        // Nothing has been unwound: this is the stack of the throw.
        void* frames[128];
        const int n = captureStack(frames, 128);
        writeReport(QStringLiteral("crash"), type, message, renderStack(frames, n));
        // Must come before abort: with state 1 on this same thread, the SIGABRT would be taken for
        // a fault in the handler and write a second report.
        g_state.store(2);
    }
    std::abort();
}

int collectModule(dl_phdr_info* info, std::size_t, void* data) {
    auto* table = static_cast<ModuleTable*>(data);
    // A non-zero return stops dl_iterate_phdr.
    if (table->count >= int(std::size(table->modules))) return 1;
    // The bounds start crossed, so an object without loadable segments still has lo >= hi and is
    // skipped. Segments at 0x1000 of size 0x500 and at 0x3000 of size 0x300 give 0x1000 to 0x3300.
    std::uintptr_t lo = UINTPTR_MAX, hi = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        const std::uintptr_t s = info->dlpi_addr + ph.p_vaddr;
        lo = std::min(lo, s);
        hi = std::max(hi, std::uintptr_t(s + ph.p_memsz));
    }
    if (lo >= hi) return 0;
    Module& m = table->modules[table->count++];
    m.start = lo;
    m.end = hi;
    // Only the file name: paths say where the user keeps things.
    const char* path = info->dlpi_name && *info->dlpi_name ? info->dlpi_name : g_exeName;
    const char* slash = std::strrchr(path, '/');
    std::snprintf(m.name, sizeof m.name, "%s", slash ? slash + 1 : path);
    if (!m.name[0]) std::snprintf(m.name, sizeof m.name, "?");
    return 0;
}

// Copies at most size - 1 bytes over a zeroed buffer, so the result is terminated and strlen on it
// is valid.
void copyName(char* out, std::size_t size, const QByteArray& text) {
    std::memset(out, 0, size);
    std::memcpy(out, text.constData(), std::min<std::size_t>(size - 1, std::size_t(text.size())));
}

}  // namespace

void refreshModuleTable() {
    // Needed before the iteration below, because the main program is listed without a name and
    // collectModule then uses this one.
    if (!g_exeName[0]) {
        char exe[4096];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n > 0) {
            exe[n] = 0;
            const char* slash = std::strrchr(exe, '/');
            std::snprintf(g_exeName, sizeof g_exeName, "%s", slash ? slash + 1 : exe);
        }
    }
    // Picks the table that is not published: 0 after -1 or 1, and 1 after 0. Two overlapping calls
    // would fill the same table, so callers must not run this concurrently.
    const int next = g_activeTable.load() == 0 ? 1 : 0;
    g_tables[next].count = 0;
    dl_iterate_phdr(&collectModule, &g_tables[next]);
    g_activeTable.store(next, std::memory_order_release);
}

bool claimCrash() {
    int expected = 0;
    if (!g_state.compare_exchange_strong(expected, 1)) return false;
    g_handlingThread.store(long(syscall(SYS_gettid)));
    return true;
}

void setFaultInsideHandler(bool on) { g_faultInHandler.store(on); }

int captureStack(void** frames, int capacity) { return unw_backtrace(frames, capacity); }

QString renderStack(void* const* frames, int count) {
    QStringList lines;
    for (int i = 0; i < count; ++i) {
        const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
        char line[512];
        Writer w{line, line + sizeof line - 1};
        frameLine(w, i, address);
        QString text = QString::fromUtf8(line, int(w.p - line));
        Dl_info info{};
        // A return address points after the call; look up the call itself.
        if (dladdr(reinterpret_cast<void*>(address - 1), &info) && info.dli_sname) {
            int status = 0;
            char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
            text += QLatin1Char(' ') + QString::fromUtf8(status == 0 && demangled ? demangled : info.dli_sname);
            std::free(demangled);
        }
        lines << text;
    }
    return lines.join(QLatin1Char('\n'));
}

void armFatalHandlers(const SignalReportTemplate& tpl) {
    refreshModuleTable();
    if (g_dirfd >= 0) close(g_dirfd);
    QDir().mkpath(tpl.folder);
    g_dirfd = open(QFile::encodeName(tpl.folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int slot = 0; slot < kSlots; ++slot) {
        const QByteArray id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
        // The temporary name has no ".json" ending, so a half-written file is
        // never taken for a pending report.
        copyName(g_tmpName[slot], sizeof g_tmpName[slot], ".report-" + id + ".partial");
        copyName(g_finalName[slot], sizeof g_finalName[slot], "report-" + id + ".json");
    }
    copyName(g_head, sizeof g_head, tpl.head);
    g_headLen = std::strlen(g_head);
    copyName(g_locale, sizeof g_locale, tpl.localeJSON);
    g_localeLen = std::strlen(g_locale);
    g_launchNs = tpl.launchMonotonicNs ? tpl.launchMonotonicNs : monotonicNs();

    // Later calls stop here with fresh names and template. On the first call everything above is
    // ready before a handler can run.
    if (g_armed.exchange(true)) return;
    std::set_terminate(&onTerminate);

    stack_t ss{};
    ss.ss_sp = g_altStack;
    ss.ss_size = sizeof g_altStack;
    ss.ss_flags = 0;
    // An alternate stack belongs to one thread, here the one that arms the handlers.
    sigaltstack(&ss, nullptr);

    struct sigaction sa {};
    sa.sa_sigaction = &onFatalSignal;
    sigemptyset(&sa.sa_mask);
    // SA_NODEFER: a fault inside the handler enters it again instead of
    // killing the process before anything is written.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    for (int sig : kSignals) sigaction(sig, &sa, nullptr);
}

std::int64_t monotonicNowNs() { return monotonicNs(); }

QString approximateSymbol(const QString& moduleName, std::uintptr_t offset) {
    const int t = g_activeTable.load(std::memory_order_acquire);
    if (t < 0) return {};
    const QByteArray name = moduleName.toUtf8();
    for (int i = 0; i < g_tables[t].count; ++i) {
        const Module& m = g_tables[t].modules[i];
        // Modules are matched by file name, and an offset beyond the module's current size is
        // refused, as it cannot belong to this build's layout.
        if (name != m.name || offset >= m.end - m.start) continue;
        Dl_info info{};
        // Steps back one byte into the call, as renderStack does; offset 0 stays put so the lookup
        // does not leave the module.
        if (!dladdr(reinterpret_cast<void*>(m.start + offset - (offset ? 1 : 0)), &info) || !info.dli_sname) return {};
        int status = 0;
        char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        const QString symbol = QString::fromUtf8(status == 0 && demangled ? demangled : info.dli_sname);
        std::free(demangled);
        return symbol;
    }
    return {};
}

}  // namespace morvane::CrashReporter::detail
