// Bid processing: reads a claimed job file once, totals pick-ups per date when asked, rates
// its lines into a rated copy when asked, puts the rated copy (or the bid) into the rated
// folder under its plain name and hands it to the cost model stage. The job itself stays in
// its claim folder, as uploaded, until the job cycle has delivered its results.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <thread>
#include <vector>

#include "bid/ProcessTheBid.h"

#include "util/CommaText.h"
#include "util/FileProbe.h"
#include "util/FileUtil.h"
#include "util/JobNames.h"
#include "util/TextUtil.h"
#include "claims/JobClaims.h"
#include "bid/LineReader.h"
#include "bid/RateLine.h"
#include "tables/PathCase.h"

namespace {

constexpr size_t kDateColumn = 13;
constexpr size_t kPiecesColumn = 2;
constexpr size_t kServiceColumn = 4;
constexpr size_t kZoneColumn = 5;
constexpr size_t kChargeColumn = 6;

// The bid's lines, estimated from those read so far and the share of the file they took.
long long EstimatedLines(long long lines, unsigned long long consumed, unsigned long long size) {
    if (consumed == 0 || size <= consumed) return lines;
    return static_cast<long long>(static_cast<double>(lines) * static_cast<double>(size) /
                                  static_cast<double>(consumed));
}

}  // namespace

namespace bid {

void LineCounts::noteNotRated(long long line, const std::string& why) {
    ++notRated;
    if (firstNotRated.size() < kFirstLines) firstNotRated.emplace_back(line, why);
    for (auto& [reason, n] : notRatedBy)
        if (reason == why) {
            ++n;
            return;
        }
    notRatedBy.emplace_back(why, 1);
}

std::string RatedSummary(const LineCounts& c) {
    std::string text = "Rated: " + std::to_string(c.priced) + " priced, " + std::to_string(c.chargedInBid) +
                       " charged in the bid, " + std::to_string(c.notRated) + " not rated";
    if (!c.firstNotRated.empty()) {
        // The first lines, grouped by why.
        std::vector<std::pair<std::string, std::vector<long long>>> byWhy;
        for (const auto& [line, why] : c.firstNotRated) {
            auto it = std::find_if(byWhy.begin(), byWhy.end(), [&](const auto& b) { return b.first == why; });
            if (it == byWhy.end()) it = byWhy.insert(byWhy.end(), {why, {}});
            it->second.push_back(line);
        }
        text += " (";
        for (size_t i = 0; i < byWhy.size(); ++i) {
            if (i) text += "; ";
            text += byWhy[i].first + (byWhy[i].second.size() == 1 ? ": line " : ": lines ");
            for (size_t j = 0; j < byWhy[i].second.size(); ++j)
                text += (j ? ", " : "") + std::to_string(byWhy[i].second[j]);
        }
        if (static_cast<long long>(c.firstNotRated.size()) < c.notRated) text += ", ...";
        text += ")";
    }
    if (c.endedAtLine > 0)
        text += "; rating ended at line " + std::to_string(c.endedAtLine) +
                (c.endedBecause.empty() ? std::string() : ": " + c.endedBecause);
    return text;
}

bool ProcessTheBid(const StageContext& context, claim::JobClaims& claims,
                   const std::string& jobName, const rating::RatingTables& tables,
                   int32_t ratingHandle, ProcessedBid& out) {
    StatusReset statusReset{context.progress};
    TMessLog* const Log = &context.log;
    StageProgress& progress = context.progress;
    PickupGroups& groups = out.groups;
    groups = PickupGroups();
    std::vector<std::string> fields;

    const std::string path = claims.ClaimedPath(jobName);
    // A writer that still held the file open when it was claimed keeps writing to it: the
    // job goes back to the input folder for a later cycle. Another program's scan may be
    // probing it at this moment, which takes a few milliseconds: that is waited for.
    bool free = fileIsFree(path);
    for (int i = 0; !free && i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        free = fileIsFree(path);
    }
    if (!free) {
        Log->FlushFmt("ERROR opening %s !", {path});
        const std::string back = claims.InputDir() + path.substr(path.find_last_of('/') + 1);
        if (claim::MoveNoReplace(path, back)) claims.Finish(jobName);
        return false;
    }
    Log->FlushFmt("ProcessTheBid: %s", {path});

    std::string& consolidation = out.consolidation;
    std::string& costModel = out.costModel;
    consolidation.clear();
    costModel.clear();
    bool rate = false;
    // In the claim folder, under a name that never decodes as a job.
    const std::string ratedPath = claims.Folder() + "t_" + jobName + claim::kRatedCopySuffix;
    bool interrupted = false;
    bool ratedCreated = false;
    LineCounts& counts = out.counts;
    counts = LineCounts();
    long long lines = 0;

    LineReader bid;
    BufferedWriter rated;
    try {
        JobOptions(jobName, consolidation, costModel, rate);
        const bool grouping = consolidation == "D";
        if (grouping || rate) {
            if (grouping) Log->Add("Group by Date requested...");
            if (rate) Log->Add("Rate Bid requested...");
            if (!bid.open(path)) {
                Log->FlushFmt("ERROR reading from %s !", {path});
            } else {
                if (rate) {
                    Log->FlushFmt("Creating 'Rated' version: %s", {ratedPath});
                    if (!rated.create(ratedPath))
                        throw std::runtime_error("Cannot create file " + ratedPath);
                    ratedCreated = true;
                }
                counts.counted = true;
                counts.rated = rate;
                long long rated_count = 0, progress_count = 0;
                std::string_view line;
                if (bid.next(line) && rate) {
                    rated.buffer().append(line);
                    rated.buffer().append("\r\n");
                }
                while (bid.next(line)) {
                    SplitCommaText(line, fields);
                    ++lines;
                    if (grouping) {
                        groups.add(FieldOfLine(fields, kDateColumn),
                                   PiecesOfLine(FieldOfLine(fields, kPiecesColumn)));
                        ++progress_count;
                    }
                    if (rate) {
                        if (!FieldOfLine(fields, kServiceColumn).empty() ||
                            !FieldOfLine(fields, kZoneColumn).empty()) {
                            ++rated_count;
                            const LineRating how = RateLine(tables, ratingHandle, fields);
                            if (how.kind == LineRating::Kind::Priced)
                                ++counts.priced;
                            else if (how.kind == LineRating::Kind::ChargedInBid)
                                ++counts.chargedInBid;
                            else
                                counts.noteNotRated(lines + 1, how.reason);
                            if (!grouping) ++progress_count;
                        } else if (!FieldOfLine(fields, kChargeColumn).empty()) {
                            ++counts.chargedInBid;
                        } else {
                            counts.noteNotRated(lines + 1, "no service nor zone");
                        }
                        AppendCommaText(rated.buffer(), fields);
                        rated.buffer().append("\r\n");
                        rated.flushIfFull();
                    }
                    if (progress_count % 7 == 1) {
                        progress.setStatus("Group and/or Rate - L:" + std::to_string(progress_count));
                        progress.pumpEvents();
                        progress.linesDone(lines, EstimatedLines(lines, bid.consumed(), bid.size()));
                    }
                }
                bid.close();
                if (rate) rated.close();
                progress.linesDone(lines, lines);
                counts.read = lines;
                Log->FlushFmt("Closed: Groups: %d  Rated: %d  Total Lines: %d",
                              {static_cast<long long>(groups.keys().size()), rated_count, lines});
                if (rate) Log->Flush(RatedSummary(counts));
            }
        }
    } catch (const std::exception& e) {
        Log->Add("EXCEPTION! ProcessTheBid");
        Log->Add(e.what());   // why the pass ended, for the operator
        interrupted = true;
        counts.endedBecause = e.what();
    } catch (...) {
        Log->Add("EXCEPTION! ProcessTheBid");
        interrupted = true;
        counts.endedBecause = "unknown error";
    }
    if (interrupted) {
        // The line being read when the pass ended (the header being line 1).
        counts.endedAtLine = lines + 1;
        counts.read = lines;
        if (counts.counted)
            Log->FlushFmt("ProcessTheBid: the pass ended at line %d; the bid is costed as uploaded, unrated",
                          {counts.endedAtLine});
        if (counts.rated) Log->Flush(RatedSummary(counts));
    }
    bid.close();
    if (interrupted && ratedCreated) {
        // An incomplete rated copy must not stay where the watcher would take it for a job.
        rated.abandon();
        std::remove(ratedPath.c_str());
    }

    std::string month;
    std::string& plainName = out.plainName;
    JobMonthAndPlainName(jobName, month, plainName);

    // The claimed job stays whole in the claim folder until its results are delivered: a
    // program killed in a later stage leaves it to be run again from the start.
    const std::string target = context.folders.RatedDir + plainName;
    bool inPlace;
    if (rate && !interrupted && ratedCreated) {
        inPlace = MoveFileWithLog(ratedPath, target);
        Log->FlushFmt("RateF:  MoveFile(%s, %s)", {ratedPath, target});
    } else {
        inPlace = CopyFileWithLog(path, target);
        Log->FlushFmt("Main:  MoveFile(%s, %s)", {path, target});
    }
    if (!inPlace) {
        // A rated bid of an earlier job of this name must not be costed in this one's place.
        std::remove(target.c_str());
        return false;
    }
    return true;
}

}  // namespace bid
