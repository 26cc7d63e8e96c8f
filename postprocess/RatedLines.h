#pragma once
// The rated bid read by line number: a cost record names its shipment line by misc1, line 1
// being the one after the header. A bid that cannot be read further counts as ended.
#include <exception>
#include <string>
#include <string_view>

#include "bid/LineReader.h"

namespace postprocess {

class RatedLines {
public:
    enum class Step { None, Line, PastEnd };

    // Opens the bid and reads past its header; false when it cannot be opened.
    bool Open(const std::string& path) {
        if (!reader_.open(path)) return false;
        index_ = 0;
        std::string_view header;
        atEnd_ = !Next(header);
        return true;
    }
    void Close() { reader_.close(); }
    long Index() const { return index_; }   // the line last stepped to

    // Reads on to line misc1 when it lies ahead, passing each line read to onLine. None: it
    // does not lie ahead. Line: Last() is line misc1. PastEnd: the bid ended first; the index
    // is misc1 all the same.
    template <class OnLine>
    Step StepTo(long misc1, OnLine&& onLine) {
        if (index_ >= misc1) return Step::None;
        while (index_ < misc1) {
            if (atEnd_ || !Next(last_)) {
                atEnd_ = true;
                index_ = misc1;
                return Step::PastEnd;
            }
            onLine(last_);
            ++index_;
        }
        return Step::Line;
    }
    std::string_view Last() const { return last_; }   // valid until the next step

private:
    bool Next(std::string_view& text) {
        try {
            return reader_.next(text);
        } catch (const std::exception&) {
            return false;
        }
    }

    LineReader reader_;
    long index_ = 0;
    bool atEnd_ = false;
    std::string_view last_;
};

}  // namespace postprocess
