#include "window/CloseSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace {

// Written by the handler only: the write end of the pipe of the one live instance.
volatile std::sig_atomic_t signalPipe = -1;

extern "C" void onWindowCloseSignal(int) {
    const int saved = errno;
    const int fd = signalPipe;
    if (fd >= 0) {
        const char byte = 1;
        (void)!::write(fd, &byte, 1);   // a full pipe already holds a close request
    }
    errno = saved;
}

}  // namespace

CloseSignals::CloseSignals(QObject* parent) : QObject(parent) {
    if (signalPipe >= 0) return;   // another instance already listens
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &CloseSignals::drain);
    signalPipe = pipe_[1];

    struct sigaction sa {};
    sa.sa_handler = onWindowCloseSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, &oldTerm_);
    ::sigaction(SIGINT, &sa, &oldInt_);
    installed_ = true;
}

CloseSignals::~CloseSignals() {
    if (installed_) {
        ::sigaction(SIGTERM, &oldTerm_, nullptr);
        ::sigaction(SIGINT, &oldInt_, nullptr);
        signalPipe = -1;
    }
    delete notifier_;
    for (int fd : pipe_)
        if (fd >= 0) ::close(fd);
}

void CloseSignals::drain() {
    char bytes[64];
    bool asked = false;
    while (::read(pipe_[0], bytes, sizeof bytes) > 0) asked = true;
    if (asked) emit closeAsked();
}
