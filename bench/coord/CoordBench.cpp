// What coordinating through the database adds to a job, and whether 8 workers on 2 cores
// keep the cores busy: a throwaway cluster, job files in a temporary input folder.
//   1. one worker, 200 jobs one after another: enter, claim, may-run, turn, deliver, in ms
//   2. 8 queues (threads) on 2 cores, 200 jobs of 20 ms of work each: claims per second,
//      the cores' busy share, the time workers waited while a job was still waiting.
#include <sched.h>
#include <sys/resource.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "coord/DbJobQueue.h"
#include "tests/coord/PgCluster.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void upload(const std::string& input, int n) {
    for (int i = 0; i < n; ++i) std::ofstream(input + "J" + std::to_string(i) + ".TXT") << "job " << i;
}

std::unique_ptr<coord::DbJobQueue> queue(const std::string& conninfo, const std::string& input, int i) {
    coord::QueueSettings s;
    s.inputDir = input;
    s.installation = "/srv/bench/" + std::to_string(i);
    s.leaseSeconds = 30;
    auto q = std::make_unique<coord::DbJobQueue>(s, conninfo, pgtest::Cluster::kPassword,
                                                 [](const std::string& l) { std::fprintf(stderr, "%s\n", l.c_str()); });
    std::string error;
    if (!q->Open(error)) std::fprintf(stderr, "%s\n", error.c_str());
    return q;
}

void enterAll(coord::DbJobQueue& q, const std::string& input) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(input, ec)) {
        if (!e.is_regular_file()) continue;
        const std::string name = e.path().filename().string();
        std::string error;
        q.Enter(name, name, name.substr(0, name.find('.')), error);
    }
}

bool runOne(coord::DbJobQueue& q, const std::string& output, Clock::duration work) {
    auto job = q.Next();
    if (!job) return false;
    if (q.MayRun(*job) != coord::DbJobQueue::Verdict::Run) return q.Finish(*job), true;
    // The work is CPU time of this thread: eight workers share two cores for it.
    auto cpuNow = [] {
        struct timespec t {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    const auto until = cpuNow() + work;
    while (cpuNow() < until) {
    }
    if (q.TakeTurn(*job, std::chrono::seconds(30)) == coord::DbJobQueue::Verdict::Run) {
        std::ofstream(output + job->BaseName() + ".out") << "done";
        q.Delivered(*job);
    } else {
        q.Finish(*job);
    }
    return true;
}

}  // namespace

int main() {
    pgtest::Cluster cluster;
    std::string why;
    if (!cluster.Available() || !cluster.Start(why)) {
        std::fprintf(stderr, "no PostgreSQL cluster: %s\n", why.c_str());
        return 1;
    }
    char tmpl[] = "/tmp/tsbids-coord-bench-XXXXXX";
    const std::string root = mkdtemp(tmpl);
    const std::string input = root + "/in/", output = root + "/out/";
    fs::create_directories(input);
    fs::create_directories(output);
    const int jobs = 200;

    {   // 1. what the database adds to one job
        const std::string conninfo = cluster.NewDatabase("one");
        auto q = queue(conninfo, input, 0);
        upload(input, jobs);
        const auto t0 = Clock::now();
        q->Sweep();
        enterAll(*q, input);
        const auto t1 = Clock::now();
        int done = 0;
        while (runOne(*q, output, Clock::duration::zero())) ++done;
        const auto t2 = Clock::now();
        std::printf("one worker, %d jobs: entering %.2f ms per job, claim + may-run + turn + deliver %.2f ms per job\n",
                    done, ms(t1 - t0) / jobs, ms(t2 - t1) / done);
    }

    {   // 2. 8 workers on 2 cores
        const std::string conninfo = cluster.NewDatabase("eight");
        cpu_set_t two;
        CPU_ZERO(&two);
        CPU_SET(0, &two);
        CPU_SET(1, &two);
        sched_setaffinity(0, sizeof two, &two);
        std::vector<std::unique_ptr<coord::DbJobQueue>> queues;
        for (int i = 0; i < 8; ++i) queues.push_back(queue(conninfo, input, i));
        upload(input, jobs);
        enterAll(*queues[0], input);
        std::atomic<int> done{0};
        std::atomic<long long> idleWhileWaiting{0};   // microseconds
        struct rusage before {}, after {};
        getrusage(RUSAGE_SELF, &before);
        const auto t0 = Clock::now();
        std::vector<std::thread> threads;
        for (auto& q : queues)
            threads.emplace_back([&, qp = q.get()] {
                while (done < jobs) {
                    if (runOne(*qp, output, std::chrono::milliseconds(20))) {
                        ++done;
                        continue;
                    }
                    const auto s = Clock::now();
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));   // a cycle's poll
                    if (done < jobs) idleWhileWaiting += std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - s).count();
                }
            });
        for (auto& t : threads) t.join();
        const auto wall = Clock::now() - t0;
        getrusage(RUSAGE_SELF, &after);
        auto cpu = [](const struct rusage& r) {
            return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
        };
        const double busy = (cpu(after) - cpu(before)) / (std::chrono::duration<double>(wall).count() * 2);
        std::printf("8 workers on 2 cores, %d jobs of 20 ms: %.1f s, %.1f claims/s (ideal %.1f), cores busy %.0f%%,"
                    " idle polls while jobs remained %.2f s in all\n",
                    jobs, std::chrono::duration<double>(wall).count(), jobs / std::chrono::duration<double>(wall).count(),
                    2 / 0.020, busy * 100, idleWhileWaiting / 1e6);
    }
    fs::remove_all(root);
    return 0;
}
