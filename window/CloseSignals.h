#pragma once
// SIGTERM and SIGINT (a desktop logout, a service manager, Ctrl+C) as a close command of the
// window. The handler only writes a byte into a pipe; the window reads it in its event loop,
// also while a job cycle pumps events, and closes as the File menu's "&Close" does.
#include <QObject>
#include <csignal>

class QSocketNotifier;

class CloseSignals : public QObject {
    Q_OBJECT
public:
    explicit CloseSignals(QObject* parent = nullptr);
    ~CloseSignals() override;   // the previous handlers come back
    CloseSignals(const CloseSignals&) = delete;
    CloseSignals& operator=(const CloseSignals&) = delete;

signals:
    void closeAsked();

private:
    void drain();

    int pipe_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
    struct sigaction oldTerm_ {};
    struct sigaction oldInt_ {};
    bool installed_ = false;
};
