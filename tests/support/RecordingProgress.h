#pragma once
#include <functional>
#include <string>
#include <vector>

#include "util/Progress.h"

namespace testsupport {

// Progress that records what a stage said, as the window's status label would show it.
class RecordingProgress : public StageProgress {
public:
    void setStatus(const std::string& text) override { statuses.push_back(text); }
    void pumpEvents() override {
        ++pumps;
        if (onPump) onPump();
    }
    void stageStarted(const std::string& stage) override { stages.push_back(stage); }
    void linesDone(long long done, long long total) override {
        lastDone = done;
        lastTotal = total;
    }
    std::vector<std::string> statuses, stages;
    int pumps = 0;
    std::function<void()> onPump;
    long long lastDone = 0, lastTotal = 0;
};

}  // namespace testsupport
