// The benchmark's shared harness (harness.h).
#include "harness.h"

#include <sched.h>
#include <signal.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace bench {

namespace fs = std::filesystem;
using robot::readFile;
using robot::statusField;

int startUpRuns = 10;
size_t answersWanted = 25;

// Inferred from the wanted answers alone: any count under the default 25 makes the run quick, so
// changing that default means changing this bound too.
bool quick() { return answersWanted < 25; }

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
void sleepFor(Clock::duration d) { std::this_thread::sleep_for(d); }

void fail(const std::string& why) { throw std::runtime_error(why); }

// Needs at least one value, and sorts its own copy. For 25 values at p = 95 the rank is
// ceil(23.75) = 24, so the result is at index 23.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

// If the task directory cannot be opened, the error code leaves the loop nothing to walk and the
// map comes back empty.
ThreadTimes cpuByThread(pid_t pid) {
    ThreadTimes times;
    std::error_code error;
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::istringstream in(readFile(task.path() / "schedstat"));
        uint64_t ns = 0;
        // The first field of schedstat is the time spent on a CPU. A thread that gives no number,
        // having perhaps just ended, gets no entry.
        if (in >> ns) times[std::stol(task.path().filename().string())] = ns;
    }
    return times;
}

// Walks the later reading: a thread born in between counts from zero, and one that ended in
// between drops out. From 5,000,000 to 12,000,000 ns is 7 ms.
Cpu cpuBetween(const ThreadTimes& before, const ThreadTimes& after, pid_t pid) {
    Cpu cpu;
    for (const auto& [tid, ns] : after) {
        auto was = before.find(tid);
        double used = static_cast<double>(ns - (was == before.end() ? 0 : was->second)) / 1e6;
        cpu.process += used;
        // On Linux the main thread's id equals the process id.
        if (tid == pid) cpu.gameThread = used;
    }
    return cpu;
}

ThreadWakeUps wakeUpsByThread(pid_t pid) {
    ThreadWakeUps wakeUps;
    std::error_code error;
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::string name = readFile(task.path() / "comm");
        // comm ends in a newline, cut here. The id keeps threads of the same name apart; a thread
        // renamed between two readings would count as new.
        name = name.substr(0, name.find('\n')) + " (" + task.path().filename().string() + ")";
        wakeUps[name] = statusField(task.path() / "status", "voluntary_ctxt_switches") +
                        statusField(task.path() / "status", "nonvoluntary_ctxt_switches");
    }
    return wakeUps;
}

std::map<std::string, double> wakeUpRates(const ThreadWakeUps& before, const ThreadWakeUps& after,
                                          Clock::duration wall) {
    std::map<std::string, double> rates;
    for (const auto& [name, count] : after) {
        auto was = before.find(name);
        long woken = count - (was == before.end() ? 0 : was->second);
        // 30 wake-ups over 1500 ms make 20 a second; `wall` must not be zero.
        rates[name] = 1000.0 * static_cast<double>(woken) / ms(wall);
    }
    return rates;
}

// The kernel gives VmHWM in kB: 51200 becomes 50 MiB.
double peakRssMiB(pid_t pid) {
    return static_cast<double>(statusField("/proc/" + std::to_string(pid) + "/status", "VmHWM")) /
           1024.0;
}

double sum(const std::map<std::string, double>& rates) {
    double total = 0;
    for (const auto& [name, rate] : rates) total += rate;
    return total;
}

Load::Load(bool light) {
    cpu_set_t cores;
    int count = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
    if (light) count = 1;
    const pid_t bench = getpid();
    for (int i = 0; i < count; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            // Gone with the bench, however it ends.
            prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
            // If the bench died before prctl took effect, no signal would ever come; the changed
            // parent tells, and the child leaves.
            if (getppid() != bench) _exit(0);
            if (light) setpriority(PRIO_PROCESS, 0, 19);
            // Volatile, so that the compiler must keep the endless work.
            volatile uint64_t spin = 0;
            for (;;) spin = spin + 1;
        }
        if (pid < 0) fail("cannot start the load");
        pids_.push_back(pid);
    }
}

Load::~Load() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    // Waiting leaves no zombies, and the cores are free of the load once this returns.
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
}

void asAPlayer() {
    // The bounding set limits what a later exec can grant, so this must run in the child before
    // the game is executed.
    prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);
}

void printRow(const char* what, const std::vector<double>& values, const char* unit) {
    // Neither the percentiles nor the maximum exist for an empty list.
    if (values.empty()) {
        std::printf("%-46s %9s\n", what, "none");
        return;
    }
    std::printf("%-46s %9.2f %9.2f %9.2f  %-5s %4zu\n", what, percentile(values, 50),
                percentile(values, 95), *std::max_element(values.begin(), values.end()), unit,
                values.size());
}

void printThreads(const char* what, const std::map<std::string, double>& rates) {
    std::printf("%s:", what);
    for (const auto& [name, rate] : rates) std::printf("  %s %.1f", name.c_str(), rate);
    std::printf("  (wake-ups a second)\n");
}

}  // namespace bench
