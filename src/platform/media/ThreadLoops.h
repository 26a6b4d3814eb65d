#pragma once
// Where a data-parallel loop runs (OpenCV's parallel_for_ and the loops built
// on it): on the process's shared workers, or on the calling thread alone.
//
// A thread that is one of several making whole frames side by side (an
// export's composers) gains nothing from handing each loop's rows to the
// shared workers: the other composers keep the cores busy already, and the
// workers spin and yield between the many short loops of every frame. A 20 s
// 1080p composite exported that way switched threads 1.2 to 1.4 million
// times (about 20 times as often as ffmpeg's graph of the same layers) and
// spent twice the kernel time; with the loops on the composers' own threads
// it switched 20,000 times and took 8 to 12 % less CPU. A thread that makes
// one frame at a time (the preview, a frame grab) keeps the workers.
namespace morvane::media {

// True while the calling thread's loops stay on it (see LoopsOnThisThread).
bool loopsStayOnThisThread();

// For its lifetime, the loops the calling thread starts run on it alone.
class LoopsOnThisThread {
public:
    LoopsOnThisThread();
    ~LoopsOnThisThread();
    LoopsOnThisThread(const LoopsOnThisThread&) = delete;
    LoopsOnThisThread& operator=(const LoopsOnThisThread&) = delete;

private:
    bool m_before;
};

}  // namespace morvane::media
