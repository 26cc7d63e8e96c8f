#pragma once
// The Backend over the folders of one installation: its settings file (input and output
// folders), the claim folders of its workers (TS/Claims and the input folder's hidden claim
// folder), the output folder's deliverables and the installation's log (failed jobs).
#include <mutex>
#include <string>

#include "web/Backend.h"

namespace web {

// Why a file name cannot become a job of the input folder (as `tsbids upload` refuses it, and
// anything that would name another folder): empty when it can.
std::string UploadNameFault(const std::string& fileName);

class LocalBackend : public Backend {
public:
    // home: the installation (its TSBids.Ini); keepFreeBytes: room an upload must leave.
    explicit LocalBackend(std::string home, std::uint64_t keepFreeBytes = 256ull << 20);

    const std::string& InputDir() const { return inputDir_; }     // end with '/'
    const std::string& OutputDir() const { return outputDir_; }

    std::vector<WaitingJob> Waiting() override;
    std::vector<RunningJob> Running() override;
    std::vector<DeliveredJob> Delivered(std::string* error = nullptr) override;
    std::vector<FailedJob> Failed(size_t limit = 50) override;
    std::optional<DeliveredJob> FindDelivered(const std::string& job) override;
    std::optional<std::vector<results::GroupFigures>> Groups(const std::string& job, char model,
                                                             std::string* error) override;
    results::JobChart Chart(const std::string& job) override;
    std::optional<OpenedFile> OpenDeliverable(const std::string& job, const std::string& file) override;
    std::unique_ptr<PendingUpload> BeginUpload(const std::string& fileName, const JobOptions& options,
                                               std::uint64_t expectedSize, UploadRefusal& refusal) override;

private:
    std::string home_, inputDir_, outputDir_;
    std::uint64_t keepFree_;

    // The listing of the output folder is kept while the folder's time stamp stays (results
    // are delivered by rename, which moves it) and for at most a few seconds.
    std::mutex cacheLock_;
    std::vector<DeliveredJob> cached_;
    std::string cachedError_;
    long long cachedStamp_ = -1;
    long long cachedAt_ = 0;

    std::mutex servicesLock_;
    bool servicesLoaded_ = false;
    std::vector<TServiceRec> services_;
};

}  // namespace web
