#pragma once
// A fixed set of worker threads running queued tasks in order, one task per worker at a time. The main
// window keeps two: game downloads and package unpacking.
//
// Shutdown is the end of the pool: Stop takes no task any more and drops the tasks still queued (they never
// start), Join waits for the tasks that are running to return. The destructor shuts down, so no pool is
// destroyed while a worker runs. A task that throws is dropped; its worker goes on.
//
// Threads: Enqueue from any thread; Shutdown from any thread but a worker of the pool (it blocks).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Browser {

class WorkerPool {
public:
    explicit WorkerPool(size_t workers);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // False (the task dropped) once the pool was shut down.
    bool Enqueue(std::function<void()> task);
    // Stop, then Join. Later calls do nothing.
    void Shutdown();
    // Any thread, never blocks.
    void Stop();
    void Join();

    // Tasks queued and not started.
    size_t QueuedCount() const;

private:
    void Work();

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};

}  // namespace Browser
