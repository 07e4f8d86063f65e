#pragma once

// Parallel loops over archive blocks: finished at once, or started now and
// joined later.

#include <functional>
#include <memory>

namespace archive {

// Runs fn(0) .. fn(n - 1) on the global thread pool and the calling thread,
// returning when every call has finished.  fn must not throw.
void parallelFor(int n, const std::function<void(int)> &fn);

// The same, started now and finished by wait(): the calling thread can do
// other work meanwhile.  wait() joins in and returns once all calls ended;
// the destructor waits too.
class AsyncFor
{
public:
    AsyncFor() = default;
    ~AsyncFor() { wait(); }
    AsyncFor(const AsyncFor &) = delete;
    AsyncFor &operator=(const AsyncFor &) = delete;

    void start(int n, std::function<void(int)> fn);
    void wait();
    bool pending() const { return bool(m_job); }

private:
    struct Job;
    std::shared_ptr<Job> m_job;
};

// Threads worth using for block work.
int blockWorkers();

} // namespace archive
