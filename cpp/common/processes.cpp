#include "common/processes.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace vx::proc {
namespace {

namespace fs = std::filesystem;

bool numeric(const std::string &name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (std::isdigit(c) == 0) return false;
    return true;
}

std::string read_all(const fs::path &file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// State and parent of a process from /proc/<pid>/stat; false when it cannot be read. `rest`
// gets the fields after the parent.
bool read_stat(const fs::path &dir, char &state, long &ppid, std::istringstream *rest = nullptr) {
    const std::string text = read_all(dir / "stat");
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const auto end_of_name = text.rfind(')');
    if (end_of_name == std::string::npos) return false;
    std::istringstream fields(text.substr(end_of_name + 1));
    if (!(fields >> state >> ppid)) return false;
    if (rest != nullptr) *rest = std::move(fields);
    return true;
}

bool marked(const fs::path &dir, std::initializer_list<const char *> marks) {
    std::ifstream cmdline(dir / "cmdline");
    for (std::string arg; std::getline(cmdline, arg, '\0');)
        for (const char *mark : marks)
            if (arg == mark) return true;
    return false;
}

// The children of `parent`, from the kernel's list of each of its threads' children; false when
// the kernel keeps no such list.
bool listed_children(long parent, std::vector<long> &children) {
    std::error_code error;
    const fs::path tasks = fs::path("/proc") / std::to_string(parent) / "task";
    bool listed = false;
    for (const auto &task : fs::directory_iterator(tasks, error)) {
        std::ifstream list(task.path() / "children");
        if (!list) continue;
        listed = true;
        for (long child = 0; list >> child;) children.push_back(child);
    }
    return listed;
}

}  // namespace

std::vector<long> children_with(long parent, std::initializer_list<const char *> marks) {
    std::vector<long> found;
    std::vector<long> children;
    if (listed_children(parent, children)) {
        for (long child : children)
            if (marked(fs::path("/proc") / std::to_string(child), marks)) found.push_back(child);
        return found;
    }
    std::error_code error;
    for (const auto &entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (!numeric(name)) continue;
        char state = 0;
        long ppid = 0;
        if (!read_stat(entry.path(), state, ppid) || ppid != parent) continue;
        if (marked(entry.path(), marks)) found.push_back(std::stol(name));
    }
    return found;
}

std::vector<long> browsers_of(const std::vector<long> &drivers) {
    std::vector<long> browsers;
    for (long driver : drivers)
        for (long browser :
             children_with(driver, {"--remote-debugging-pipe", "-juggler-pipe", "--inspector-pipe"}))
            browsers.push_back(browser);
    return browsers;
}

std::vector<long> own_drivers() { return children_with(static_cast<long>(getpid()), {"run-driver"}); }

bool own_child_alive(long pid) {
    // Asks without reaping: whoever waits for the child (asyncio's child watcher) still gets it.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
}

bool child_of(long pid, long parent) {
    char state = 0;
    long ppid = 0;
    return read_stat(fs::path("/proc") / std::to_string(pid), state, ppid) && ppid == parent && state != 'Z';
}

std::uint64_t cpu_time_ns(long pid) {
    std::uint64_t total = 0;
    std::error_code error;
    bool counted = false;
    const fs::path dir = fs::path("/proc") / std::to_string(pid);
    // Each thread's time on the CPU, in nanoseconds: the first field of its schedstat.
    for (const auto &task : fs::directory_iterator(dir / "task", error)) {
        std::ifstream stat(task.path() / "schedstat");
        std::uint64_t ns = 0;
        if (stat >> ns) {
            total += ns;
            counted = true;
        }
    }
    if (counted) return total;
    // A kernel without scheduler statistics: the process's user and system time, in clock ticks.
    char state = 0;
    long ppid = 0;
    std::istringstream rest;
    if (!read_stat(dir, state, ppid, &rest)) return 0;
    std::string skip;
    for (int field = 5; field < 14; ++field) rest >> skip;  // pgrp .. cmajflt
    std::uint64_t user = 0;
    std::uint64_t system = 0;
    rest >> user >> system;
    const long tick = sysconf(_SC_CLK_TCK);
    return (user + system) * static_cast<std::uint64_t>(1000000000L / (tick > 0 ? tick : 100));
}

void kill_all(const std::vector<long> &pids) {
    for (long pid : pids) (void)::kill(static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace vx::proc
