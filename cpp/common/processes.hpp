#pragma once
// The run's own browser processes, found in /proc: the Playwright drivers this process started
// (`node cli.js run-driver`) and the browsers each driver launched, which Playwright starts with
// a pipe to the driver. Nothing else is ever signalled. Plain C++ without Python, so that the
// browser watch's thread can use it while the main thread waits inside a browser call.
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vx::proc {

// Children of `parent` whose command line holds one of `marks` as a whole argument; none where
// there is no /proc.
std::vector<long> children_with(long parent, std::initializer_list<const char *> marks);

// The browsers that `drivers` launched.
std::vector<long> browsers_of(const std::vector<long> &drivers);

// The Playwright drivers that this process started.
std::vector<long> own_drivers();

// True while `pid` is a living child of this process (not gone, not a zombie).
bool own_child_alive(long pid);

// True while `pid` is a living process whose parent is `parent`.
bool child_of(long pid, long parent);

// The CPU time that `pid` has used so far, all its threads together, in nanoseconds (0 when it
// is gone). The scheduler's own count, so that even a millisecond of work shows.
std::uint64_t cpu_time_ns(long pid);

// SIGKILL to each of `pids`; a process that is already gone is fine.
void kill_all(const std::vector<long> &pids);

}  // namespace vx::proc
