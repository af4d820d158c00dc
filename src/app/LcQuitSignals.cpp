/*
 * Carries a quit signal out of the signal handler, where very few calls are allowed, into the Qt
 * event loop through a pipe. The handler writes the signal number, and a notifier owned by the
 * caller's context wakes on the read end and passes the number to the callback. The pipe is static
 * and stays open once made, so a later install reuses it.
 */
#include "app/LcQuitSignals.h"

#include <QObject>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
const int quitSignals[] = {SIGTERM, SIGHUP, SIGINT};
int signalPipe[2] = {-1, -1};

void onSignal(int sig)
{
    // A failing write changes errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(sig);
    // Non-blocking: a full pipe already holds a quit request.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &number, 1);
    errno = savedErrno;
}

void restoreDefaults()
{
    for (int sig : quitSignals)
        ::signal(sig, SIG_DFL);
}
}  // namespace

const char* lcQuitSignalName(int sig)
{
    switch (sig)
    {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    default: return "signal";
    }
}

bool lcInstallQuitSignals(QObject* context, std::function<void(int)> onQuit)
{
    if (!context)
        return false;
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        signalPipe[0] = signalPipe[1] = -1;
        return false;
    }

    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [onQuit]() {
        unsigned char number = 0;
        int first = 0;
        // Emptied completely, or the notifier would fire again for the rest. SIGINT then SIGTERM
        // before the loop runs gives one call, with SIGINT.
        while (::read(signalPipe[0], &number, 1) == 1)
            if (!first)
                first = number;
        if (first && onQuit)
            onQuit(first);
    });
    QObject::connect(notifier, &QObject::destroyed, [] { restoreDefaults(); });

    struct sigaction action = {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    bool ok = true;
    for (int sig : quitSignals)
        ok = ::sigaction(sig, &action, nullptr) == 0 && ok;
    if (!ok)
    {
        restoreDefaults();
        delete notifier;
    }
    return ok;
}
