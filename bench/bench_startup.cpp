// Start-up: from the exec of the program to its first window mapped on the
// X display (the server's MapNotify), side by side with a minimal Qt Widgets
// window with one Japanese label, built the same way. Both run on an Xvfb
// server of the benchmark's own, started once; Startup/in_turns runs them
// alternately and gives the ratio of their medians.

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ctime>
#include <memory>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

double Now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Runs argv with extra environment variables; returns its process id.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            posix_spawn_file_actions_t* actions = nullptr)
{
    // The extra variables first: the first of two with one name counts.
    std::vector<std::string> all = env;
    for (char** e = environ; *e; ++e) all.emplace_back(*e);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : all) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], actions, nullptr, args.data(), envp.data()) != 0) return -1;
    return pid;
}

// The benchmark's own X server, running until the benchmark ends.
class XServer {
public:
    XServer()
    {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        pid_ = Spawn({"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", "1280x1024x24"},
                     {}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        char number[16] = {};
        pollfd p{fds[0], POLLIN, 0};
        if (pid_ > 0 && poll(&p, 1, 10000) == 1 && read(fds[0], number, sizeof number - 1) > 0) {
            char name[24];
            std::snprintf(name, sizeof name, ":%ld", std::strtol(number, nullptr, 10));
            display_ = name;
        }
        close(fds[0]);
    }
    ~XServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& Display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

XServer& Server()
{
    static XServer server;
    return server;
}

// The processor time a process and its threads have had so far, in
// seconds: on a busy machine a steadier figure than the time on the clock.
double ProcessorTime(pid_t pid)
{
    double total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double nanoseconds = 0;
        if (schedstat >> nanoseconds) total += nanoseconds * 1e-9;
    }
    return total;
}

struct XcbDisconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// Watches the benchmark's X server for windows mapped on the root.
class MapWatch {
public:
    MapWatch()
    {
        const std::string& display = Server().Display();
        if (display.empty()) {
            error_ = "Xvfb did not start (package xvfb)";
            return;
        }
        x_.reset(xcb_connect(display.c_str(), nullptr));
        if (xcb_connection_has_error(x_.get())) {
            error_ = "cannot connect to the X server";
            return;
        }
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x_.get())).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(x_.get(), root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(x_.get());
        env_ = {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"};
        // Without a session bus, libdbus in each child forks and searches the
        // PATH for dbus-launch to start one (Qt asks for the bus at start-up
        // for the accessibility bridge), and the child waits for it: about
        // 10 ms of wall and 5 ms of processor time on both sides that no
        // desktop session has. With no bus, the children are told there is
        // none; a bus of the caller's own is kept.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) env_.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
    }
    const char* Error() const { return error_; }

    // From exec to the first MapNotify of a window on the root, and the
    // processor time the program had by then; the program is ended after
    // each run, outside the time. Nothing when no window was mapped.
    struct Run {
        double seconds, processor;
    };
    std::optional<Run> StartUp(const char* program)
    {
        // What the last run's end left behind (its windows unmapped).
        while (xcb_generic_event_t* event = xcb_poll_for_event(x_.get())) std::free(event);
        const double start = Now();
        const pid_t pid = Spawn({program}, env_);
        bool mapped = false;
        while (!mapped) {
            pollfd p{xcb_get_file_descriptor(x_.get()), POLLIN, 0};
            if (poll(&p, 1, 20000) != 1) break;
            while (xcb_generic_event_t* event = xcb_poll_for_event(x_.get())) {
                mapped |= (event->response_type & 0x7F) == XCB_MAP_NOTIFY;
                std::free(event);
            }
        }
        const double elapsed = Now() - start;
        const double processor = mapped ? ProcessorTime(pid) : 0;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        if (!mapped) return std::nullopt;
        return Run{elapsed, processor};
    }

private:
    std::unique_ptr<xcb_connection_t, XcbDisconnect> x_;
    std::vector<std::string> env_;
    const char* error_ = nullptr;
};

void StartUp(benchmark::State& state, const char* program)
{
    MapWatch watch;
    if (watch.Error()) return state.SkipWithError(watch.Error());
    double processor = 0;
    for (auto _ : state) {
        const std::optional<MapWatch::Run> run = watch.StartUp(program);
        if (!run) return state.SkipWithError("no window was mapped within 20 s");
        processor += run->processor;
        state.SetIterationTime(run->seconds);
    }
    state.counters["cpu_ms"] = benchmark::Counter(processor * 1e3, benchmark::Counter::kAvgIterations);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Both programs in turns, the order swapped every iteration, so that a
// machine shared with other work slows both alike: the medians of each and
// their ratio, in wall and processor time. The iteration's time is the
// program's.
void StartUpInTurns(benchmark::State& state)
{
    MapWatch watch;
    if (watch.Error()) return state.SkipWithError(watch.Error());
    std::vector<double> wall[2], processor[2];
    const char* programs[2] = {POCHIFUDE_PROGRAM, MINIMAL_WINDOW_PROGRAM};
    for (auto _ : state) {
        const int first = int(wall[0].size() % 2);
        for (int k : {first, 1 - first}) {
            const std::optional<MapWatch::Run> run = watch.StartUp(programs[k]);
            if (!run) return state.SkipWithError("no window was mapped within 20 s");
            wall[k].push_back(run->seconds);
            processor[k].push_back(run->processor);
        }
        state.SetIterationTime(wall[0].back());
    }
    state.counters["pochifude_ms"] = Median(wall[0]) * 1e3;
    state.counters["minimal_ms"] = Median(wall[1]) * 1e3;
    state.counters["ratio"] = Median(wall[0]) / Median(wall[1]);
    state.counters["cpu_ratio"] = Median(processor[0]) / Median(processor[1]);
}

void Register()
{
    benchmark::RegisterBenchmark("Startup/pochifude", StartUp, POCHIFUDE_PROGRAM)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(15);
    benchmark::RegisterBenchmark("Startup/minimal_qt_window", StartUp, MINIMAL_WINDOW_PROGRAM)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(15);
    benchmark::RegisterBenchmark("Startup/in_turns", StartUpInTurns)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(15);
}

const bool registered = (Register(), true);

} // namespace
