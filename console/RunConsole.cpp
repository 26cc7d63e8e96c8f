#include "console/RunConsole.h"

#include <iostream>

#include "console/ConsoleShell.h"
#include "core/Session.h"

int RunConsole(const std::string& exeDir, bool once) {
    ConsoleShell shell;
    ConsoleShell::installSignalHandlers();
    core::Session session(shell, exeDir);
    shell.attach(&session);
    session.Open();
    shell.flushPendingToLog();
    if (session.JobsHeld()) {   // no engine: stop before any job is touched
        std::cerr << "tsbids: no job is processed without the rating engine\n";
        session.Close();
        return 1;
    }
    bool ok = true;
    if (once) {
        if (shell.timerEnabled())
            ok = session.RunCycle();
        else
            ok = false;   // start-up did not finish: nothing could be processed
        ok = ok && !shell.errorShown();
    } else {
        shell.runTimerLoop(10000);
    }
    session.Close();
    return ok ? 0 : 1;
}
