#pragma once
// A shell that records what the system asked of the window.
#include <functional>
#include <string>
#include <vector>

#include "core/Shell.h"

namespace testsupport {

class RecordingShell : public IShell {
public:
    void setStatus(const std::string& text) override { statuses.push_back(text); }
    void pumpEvents() override {
        ++pumps;
        if (onPump) onPump();
    }
    bool timerEnabled() const override { return timer; }
    void setTimerEnabled(bool on) override { timer = on; }
    void setTrayImage(int index) override { trayImages.push_back(index); }
    void setTrayHint(const std::string& hint) override { trayHint = hint; }
    void messageBox(const std::string& caption, const std::string& text, BoxIcon icon) override {
        boxes.push_back(caption + "|" + text);
        icons.push_back(icon);
    }
    void showError(const std::string& text) override {
        errors.push_back(text);
        calls.push_back("error");
    }
    void closeMain() override {
        ++closes;
        calls.push_back("close");
    }

    bool timer = false;
    int pumps = 0, closes = 0;
    std::vector<std::string> statuses, boxes, errors;
    std::vector<BoxIcon> icons;
    std::vector<std::string> calls;   // "error" and "close", in the order they came
    std::vector<int> trayImages;
    std::string trayHint;
    std::function<void()> onPump;
};

}  // namespace testsupport
