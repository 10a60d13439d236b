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

bool numeric(const std::string &name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (std::isdigit(c) == 0) return false;
    return true;
}

// State and parent of a process from /proc/<pid>/stat; false when it cannot be read.
bool read_stat(const std::filesystem::path &dir, char &state, long &ppid) {
    std::ifstream stat(dir / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const auto end_of_name = text.rfind(')');
    if (end_of_name == std::string::npos) return false;
    std::istringstream fields(text.substr(end_of_name + 1));
    return static_cast<bool>(fields >> state >> ppid);
}

}  // namespace

std::vector<long> children_with(long parent, std::initializer_list<const char *> marks) {
    std::vector<long> found;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (!numeric(name)) continue;
        char state = 0;
        long ppid = 0;
        if (!read_stat(entry.path(), state, ppid) || ppid != parent) continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        bool marked = false;
        for (std::string arg; !marked && std::getline(cmdline, arg, '\0');)
            for (const char *mark : marks) marked = marked || arg == mark;
        if (marked) found.push_back(std::stol(name));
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

void kill_all(const std::vector<long> &pids) {
    for (long pid : pids) (void)::kill(static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace vx::proc
