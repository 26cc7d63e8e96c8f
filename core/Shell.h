#pragma once
// What the processing needs of a window: the seam between TBidSystem and the Qt window
// (or the console shell of --headless / --once, or a recording fake in tests). The stages see
// only its StageProgress side.
#include <string>

#include "util/Progress.h"

enum class BoxIcon { None, Information, Warning, Error };

class IShell : public StageProgress {
public:
    virtual bool timerEnabled() const = 0;                      // tmrMain.Enabled
    virtual void setTimerEnabled(bool on) = 0;
    virtual void setTrayImage(int index) = 0;                   // 0 idle, 1 busy
    virtual void setTrayHint(const std::string& hint) = 0;
    virtual void messageBox(const std::string& caption, const std::string& text, BoxIcon icon) = 0;
    virtual void showError(const std::string& text) = 0;        // the application's error box
    virtual void closeMain() = 0;                               // close the main window: ends the program
    virtual void settingsLoaded() {}                            // refresh the Setup page from the fields
    // A job of the cycle is through: delivered (post-processed) or refused by bid processing.
    virtual void jobFinished(const std::string& jobFile, bool delivered) {}
};
