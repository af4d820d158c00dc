#include "app/LcCrashHandler.h"

#include <QFile>

#include <backward.hpp>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Everything the handler needs is fixed at install time; the handler itself
// only formats into these buffers and calls async-signal-safe functions.
constexpr size_t pathCapacity = 4096;
char reportFolderPath[pathCapacity];
char logFilePath[pathCapacity];
char applicationName[256];
char reportPath[pathCapacity + 128];
char lineBuffer[pathCapacity + 256];
void* frames[128];
volatile sig_atomic_t handling = 0;
alignas(16) char alternateStack[256 * 1024];

const int handledSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

const char* signalName(int sig)
{
    switch (sig)
    {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// Bounded appending into a fixed buffer.
struct Writer
{
    char* buffer;
    size_t capacity;
    size_t length = 0;

    Writer(char* buffer, size_t capacity) : buffer(buffer), capacity(capacity) { buffer[0] = 0; }

    Writer& text(const char* s)
    {
        while (*s && length + 1 < capacity)
            buffer[length++] = *s++;
        buffer[length] = 0;
        return *this;
    }

    Writer& number(unsigned long long value, unsigned base = 10)
    {
        char digits[32];
        int n = 0;
        do
        {
            const unsigned d = unsigned(value % base);
            digits[n++] = char(d < 10 ? '0' + d : 'a' + d - 10);
            value /= base;
        } while (value && n < 32);
        while (n > 0 && length + 1 < capacity)
            buffer[length++] = digits[--n];
        buffer[length] = 0;
        return *this;
    }
};

void writeAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t written = ::write(fd, data, size);
        if (written <= 0)
            return;
        data += written;
        size -= size_t(written);
    }
}

void writeText(int fd, const char* text)
{
    writeAll(fd, text, std::strlen(text));
}

// A symbolised stack trace, made in a child process: symbol lookup
// allocates, and a crash inside the allocator must not hang the dying
// process. The child gets a few seconds; the raw trace is already written.
void writeSymbolisedTrace(int fd)
{
    const pid_t child = _Fork();
    if (child == 0)
    {
        FILE* out = ::fdopen(fd, "a");
        if (out)
        {
            backward::StackTrace trace;
            trace.load_here(64);
            backward::Printer printer;
            printer.color_mode = backward::ColorMode::never;
            printer.address = true;
            printer.snippet = false;
            printer.print(trace, out);
            std::fflush(out);
        }
        ::_exit(0);
    }
    if (child < 0)
        return;
    struct timespec pause = {0, 50 * 1000 * 1000};
    for (int i = 0; i < 200; ++i)
    {
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child || done < 0)
            return;
        ::nanosleep(&pause, nullptr);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

// The last bytes of the log, copied straight from the file (open, lseek and
// read are async-signal-safe); bounded so a huge log cannot stall the report.
constexpr off_t logTailBytes = 64 * 1024;
char copyBuffer[4096];

void writeLogTail(int fd)
{
    const int log = ::open(logFilePath, O_RDONLY | O_CLOEXEC);
    if (log < 0)
    {
        writeText(fd, "(the log could not be opened)\n");
        return;
    }
    const off_t size = ::lseek(log, 0, SEEK_END);
    const off_t start = size > logTailBytes ? size - logTailBytes : 0;
    if (size >= 0 && ::lseek(log, start, SEEK_SET) == start)
    {
        ssize_t got;
        while ((got = ::read(log, copyBuffer, sizeof(copyBuffer))) > 0)
            writeAll(fd, copyBuffer, size_t(got));
    }
    ::close(log);
}

void writeReport(int sig, const siginfo_t* info)
{
    ::mkdir(reportFolderPath, 0700);
    Writer name(reportPath, sizeof(reportPath));
    name.text(reportFolderPath)
        .text("/crash_")
        .number((unsigned long long)::time(nullptr))
        .text("_")
        .number((unsigned long long)::getpid())
        .text(lcCrashReportSuffix);
    const int fd = ::open(reportPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return;

    Writer header(lineBuffer, sizeof(lineBuffer));
    header.text("Zovidiz crash report\nBuild: ")
        .text(applicationName)
        .text("\nSignal: ")
        .number((unsigned)sig)
        .text(" ")
        .text(signalName(sig))
        .text("\nAddress: 0x")
        .number((unsigned long long)(info ? (uintptr_t)info->si_addr : 0), 16)
        .text("\nLog: ")
        .text(logFilePath)
        .text("\n\nFrames:\n");
    writeAll(fd, lineBuffer, header.length);

    const int count = ::backtrace(frames, int(sizeof(frames) / sizeof(frames[0])));
    ::backtrace_symbols_fd(frames, count, fd);

    // The log next: the next start replaces the log file, and the report is
    // what a user sends.
    writeText(fd, "\nLog tail:\n");
    writeLogTail(fd);
    writeText(fd, "\nEnd of log tail\n");

    writeText(fd, "\nStack trace:\n");
    writeSymbolisedTrace(fd);
    writeText(fd, "\nEnd of report\n");
    ::close(fd);
}

void handleSignal(int sig, siginfo_t* info, void*)
{
    if (!handling)
    {
        handling = 1;
        writeReport(sig, info);
    }
    // Die of the same signal: with the default action restored, the re-raised
    // signal (pending until this handler returns) ends the process.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

bool copyPath(char* target, size_t capacity, const QByteArray& source)
{
    if (size_t(source.size()) + 1 > capacity)
        return false;
    std::memcpy(target, source.constData(), size_t(source.size()));
    target[source.size()] = 0;
    return true;
}
}  // namespace

bool lcInstallCrashHandler(const QString& appName, const QString& reportFolder, const QString& logFile)
{
    if (!copyPath(reportFolderPath, sizeof(reportFolderPath), QFile::encodeName(reportFolder)) ||
        !copyPath(logFilePath, sizeof(logFilePath), QFile::encodeName(logFile)) ||
        !copyPath(applicationName, sizeof(applicationName), appName.toUtf8()))
        return false;

    // The first call of backtrace loads the unwinder; do it now, not in the handler.
    ::backtrace(frames, 1);

    stack_t stack = {};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof(alternateStack);
    ::sigaltstack(&stack, nullptr);

    struct sigaction action = {};
    action.sa_sigaction = handleSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    bool ok = true;
    for (int sig : handledSignals)
        ok = ::sigaction(sig, &action, nullptr) == 0 && ok;
    return ok;
}
