// Runs block work on the global thread pool together with the calling thread.

#include "archive/parallel.h"

#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace archive {

// Shared by the caller and every helper: each index is claimed once through next, and done counts
// finished calls under mutex so wait() can sleep on finished until all n have ended.
struct AsyncFor::Job
{
    std::function<void(int)> fn;
    int n = 0;
    std::atomic<int> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    int done = 0;

    void work()
    {
        for (;;) {
            // fetch_add gives each index to one thread only; once n indices are out, every later
            // claim is at least n, so each worker leaves the loop.
            const int i = next.fetch_add(1);
            if (i >= n)
                return;
            fn(i);
            // done is changed under the same mutex wait() holds while checking it, so the last
            // notify cannot fall between its check and its sleep.
            std::lock_guard<std::mutex> lock(mutex);
            if (++done == n)
                finished.notify_all();
        }
    }
};

int blockWorkers()
{
    // Computed once per process and clamped to 1..16: an ideal count of 32 gives 16, and 0 gives
    // 1.
    static const int workers = std::max(1, std::min(QThread::idealThreadCount(), 16));
    return workers;
}

void AsyncFor::start(int n, std::function<void(int)> fn)
{
    wait();
    if (n <= 0)
        return;
    m_job = std::make_shared<Job>();
    m_job->fn = std::move(fn);
    m_job->n = n;
    // Helpers that start late find nothing left; the shared job outlives them.
    const int helpers = blockWorkers() > 1 ? std::min(n, blockWorkers()) : 0;
    for (int h = 0; h < helpers; ++h) {
        std::shared_ptr<Job> job = m_job;
        QThreadPool::globalInstance()->start([job]() { job->work(); });
    }
}

void AsyncFor::wait()
{
    if (!m_job)
        return;
    // The caller claims indices too, so the job finishes even when the pool has no free thread.
    m_job->work();
    {
        std::unique_lock<std::mutex> lock(m_job->mutex);
        m_job->finished.wait(lock, [&]() { return m_job->done == m_job->n; });
    }
    m_job.reset();
}

void parallelFor(int n, const std::function<void(int)> &fn)
{
    if (n <= 0)
        return;
    // A single index or a single worker runs inline, without a job or the pool.
    if (n == 1 || blockWorkers() == 1) {
        for (int i = 0; i < n; ++i)
            fn(i);
        return;
    }
    AsyncFor run;
    run.start(n, fn);
    run.wait();
}

} // namespace archive
