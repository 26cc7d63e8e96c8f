/*
 * Turns a PricingJob into one binary image and writes it atomically. Reads such a file back only
 * when it is newer than every detail table and parses in full. Writing builds the whole image in
 * memory with put and putColumn, which copy raw object bytes, then writes it under a per-process
 * temporary name and renames it over the target. Reading goes through Reader, which counts the
 * bytes left in the file, so every length read from the file is checked against that count before
 * anything is allocated. parse also checks group indices and the order of unrated rows; any
 * shortfall or leftover byte rejects the file.
 */
#include "pricing/CompactFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <cstdio>

namespace pricing {

namespace {

constexpr char kMagic[8] = {'T', 'S', 'P', 'R', 'I', 'C', 'E', '1'};

template <class T>
void put(std::string& out, const T& v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}
template <class T>
void putColumn(std::string& out, const std::vector<T>& v) {
    out.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

// Reads the file part by part into the columns, so that a large job is never held twice.
class Reader {
public:
    // left_ starts at the file size taken beforehand, and each read lowers it.
    explicit Reader(std::FILE* f, uint64_t size) : f_(f), left_(size) {}
    template <class T>
    bool get(T& v) {
        return take(&v, sizeof v);
    }
    bool text(std::string& s, size_t n) {
        s.resize(n);
        return take(s.data(), n);
    }
    template <class T>
    bool column(std::vector<T>& v, uint64_t n) {
        // Compares against left_ / sizeof(T) rather than n * sizeof(T), so a huge count cannot
        // wrap the product. For example, n = 2^62 doubles would wrap to 0 bytes.
        if (n > left_ / sizeof(T)) return false;
        v.resize(n);
        return take(v.data(), n * sizeof(T));
    }
    bool atEnd() const { return left_ == 0; }

private:
    bool take(void* to, size_t n) {
        if (n > left_) return false;
        // A zero-length read skips fread, since data() of an empty vector need not point anywhere.
        if (n && std::fread(to, 1, n, f_) != n) return false;
        left_ -= n;
        return true;
    }
    std::FILE* f_;
    uint64_t left_;
};

bool parse(Reader& r, PricingJob& job) {
    char magic[8];
    if (!r.get(magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0) return false;
    uint32_t groups = 0;
    // Bounds the group count before the loop pushes that many groups.
    if (!r.get(groups) || groups > 65535) return false;
    for (uint32_t i = 0; i < groups; ++i) {
        uint8_t lane = 0, letter = 0;
        uint16_t len = 0;
        Group g;
        // The lane byte is range-checked before it is cast to Lane.
        if (!r.get(lane) || !r.get(letter) || !r.get(len) || lane >= kLanes || !r.text(g.service, len)) return false;
        g.lane = static_cast<Lane>(lane);
        // Any nonzero letter byte counts as true.
        g.letter = letter != 0;
        job.groups.push_back(std::move(g));
    }
    uint16_t monthLen = 0;
    if (!r.get(monthLen) || !r.text(job.month, monthLen)) return false;
    uint32_t models = 0;
    // More than three models rejects the file.
    if (!r.get(models) || models > 3) return false;
    for (uint32_t m = 0; m < models; ++m) {
        ModelRows rows;
        uint64_t n = 0, unrated = 0;
        if (!r.get(rows.model) || !r.get(n)) return false;
        // All six columns take the same row count n, in the order WriteCompactFile wrote them.
        if (!r.column(rows.gross, n) || !r.column(rows.net, n) || !r.column(rows.expense, n) ||
            !r.column(rows.weight, n) || !r.column(rows.pieces, n) || !r.column(rows.group, n))
            return false;
        if (!r.get(unrated) || !r.column(rows.unrated, unrated)) return false;
        // Every group index must name a parsed group, because Pricer looks groups up by it without
        // checking.
        for (uint16_t g : rows.group)
            if (g >= groups) return false;
        // Unrated rows must be below n and strictly ascending, because Pricer walks them with one
        // cursor; {3,3} and {5,2} are both rejected.
        for (size_t k = 0; k < rows.unrated.size(); ++k)
            if (rows.unrated[k] >= n || (k > 0 && rows.unrated[k] <= rows.unrated[k - 1])) return false;
        job.models.push_back(std::move(rows));
    }
    // Bytes left over after the last model also reject the file.
    return r.atEnd();
}

}  // namespace

// Plain concatenation, so outputDir must end with a separator: "out/" and "Job" give
// "out/JobPrice.bin".
std::string CompactFilePath(const std::string& outputDir, const std::string& base) {
    return outputDir + base + "Price.bin";
}

bool WriteCompactFile(const PricingJob& job, const std::string& outputDir, std::string* error) {
    std::string out(kMagic, sizeof kMagic);
    put(out, static_cast<uint32_t>(job.groups.size()));
    for (const Group& g : job.groups) {
        put(out, static_cast<uint8_t>(g.lane));
        put(out, static_cast<uint8_t>(g.letter));
        // The length field and the appended bytes use the same 65535 cap, so they always agree.
        put(out, static_cast<uint16_t>(std::min<size_t>(g.service.size(), 65535)));
        out.append(g.service, 0, 65535);
    }
    put(out, static_cast<uint16_t>(std::min<size_t>(job.month.size(), 65535)));
    out.append(job.month, 0, 65535);
    put(out, static_cast<uint32_t>(job.models.size()));
    for (const ModelRows& m : job.models) {
        put(out, m.model);
        put(out, static_cast<uint64_t>(m.size()));
        putColumn(out, m.gross);
        putColumn(out, m.net);
        putColumn(out, m.expense);
        putColumn(out, m.weight);
        putColumn(out, m.pieces);
        putColumn(out, m.group);
        put(out, static_cast<uint64_t>(m.unrated.size()));
        putColumn(out, m.unrated);
    }
    const std::string path = CompactFilePath(outputDir, job.name);
    // The process id keeps concurrent writers apart, and O_EXCL fails instead of reusing a file
    // that already exists under that name.
    const std::string fresh = path + ".new" + std::to_string(::getpid());
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    // errno is captured here for the case where open failed.
    int failure = errno;
    for (size_t done = 0; ok && done < out.size();) {
        const ssize_t w = ::write(fd, out.data() + done, out.size() - done);
        // A write interrupted by a signal is retried.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            ok = false;
            failure = errno;
        } else {
            done += static_cast<size_t>(w);
        }
    }
    // close is checked only while no error has occurred yet, so the first failure's errno is the
    // one reported.
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    // rename replaces the target in one step, so a reader sees either the old file or the whole
    // new one.
    if (ok && ::rename(fresh.c_str(), path.c_str()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        // The temporary file is removed only when open created it.
        if (fd >= 0) ::unlink(fresh.c_str());
        if (error) *error = "cannot write " + path + ": " + std::strerror(failure);
    }
    return ok;
}

bool WriteCompactFileOfJob(const std::string& outputDir, const std::string& base, const std::string& servicesPath,
                           std::string* error) {
    // The service zones are read first; a failure leaves its reason in error.
    std::optional<std::vector<ServiceZones>> services = ReadServiceZones(servicesPath, error);
    if (!services) return false;
    std::optional<PricingJob> job = LoadFromDetailTables(outputDir, base, *services, error);
    return job && WriteCompactFile(*job, outputDir, error);
}

std::optional<PricingJob> ReadCompactFileIfCurrent(const std::string& outputDir, const std::string& base,
                                                   std::string* note) {
    namespace fs = std::filesystem;
    const std::string path = CompactFilePath(outputDir, base);
    std::error_code ec;
    const auto stamp = fs::last_write_time(path, ec);
    // No compact file: nullopt, and note is left untouched.
    if (ec) return std::nullopt;
    // A missing detail table is passed over. Only a strictly newer one makes the file stale.
    for (char m : {'H', 'M', 'F'}) {
        std::error_code e2;
        const auto detail = fs::last_write_time(outputDir + base + m + "I.dbf", e2);
        if (!e2 && detail > stamp) {
            if (note) *note = path + " is older than the detail tables";
            return std::nullopt;
        }
    }
    // ec is reused here; a size that cannot be read is reported as unreadable.
    const uintmax_t size = fs::file_size(path, ec);
    std::FILE* f = ec ? nullptr : std::fopen(path.c_str(), "rb");
    if (!f) {
        if (note) *note = "cannot read " + path;
        return std::nullopt;
    }
    PricingJob job;
    job.name = base;
    Reader r(f, size);
    const bool whole = parse(r, job);
    std::fclose(f);
    // A file that parses but holds no model is also refused.
    if (!whole || job.models.empty()) {
        if (note) *note = path + " is not a whole compact file";
        return std::nullopt;
    }
    return job;
}

}  // namespace pricing
