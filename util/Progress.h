#pragma once
// Where a stage reports how far it is while it runs: the status label's text, the window's
// pending events (a long stage keeps the window answering), and the lines it has done. The
// core passes one to every stage; the window, the console and tests stand behind it.
#include <string>

class StageProgress {
public:
    virtual ~StageProgress() = default;
    virtual void setStatus(const std::string& text) = 0;   // lblStatus
    virtual void pumpEvents() = 0;                          // let the window handle messages
    // A stage of the job begins ("bid processing", "cost model", "post-processing").
    virtual void stageStarted(const std::string& stage) {}
    // Lines of the bid done so far of total (0 when not known yet).
    virtual void linesDone(long long done, long long total) {}
};

// Progress that goes nowhere: for a stage run where no one watches.
class NoProgress : public StageProgress {
public:
    void setStatus(const std::string&) override {}
    void pumpEvents() override {}
};
