// Deflate in parts: runs of bytes each compressed on its own into a piece of one deflate stream,
// by threads that work while the caller makes the next runs.
#pragma once

#include <QtGlobal>
#include <zlib.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// zlib's adler32 takes a byte at a time; sixteen at a time it costs a tenth.
quint32 adler32Of(quint32 adler, const uchar *p, size_t n);

// One raw deflate stream, reset for every part.
class Deflater
{
public:
    explicit Deflater(int level);
    ~Deflater();
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;
    bool ok() const { return m_ok; }
    z_stream &z() { return m_z; }

private:
    z_stream m_z{};
    bool m_ok;
};

// A run of bytes and what it compresses to.
struct DeflatePart
{
    std::unique_ptr<uchar[]> input;
    size_t inputCapacity = 0, inputSize = 0;
    std::unique_ptr<uchar[]> output;
    size_t outputCapacity = 0, outputSize = 0;
    quint32 adler = 1; // of input alone
    bool last = false;
    bool done = false, failed = false; // under the workers' lock once queued

    // Ended on a byte boundary (or the stream's end), so the parts in order make one deflate
    // stream. A part starts with an empty window: priming it with the 32 KiB before saved no size
    // on diagrams, and hashing that dictionary cost about 200 us a part.
    void compress(Deflater &deflater);

private:
    bool deflateWith(z_stream &z);
};

// Threads that compress queued parts, each with a deflate stream of its own. Joined on
// destruction, whatever they were doing.
class DeflateWorkers
{
public:
    DeflateWorkers(int count, int level);
    ~DeflateWorkers() { stop(); }
    DeflateWorkers(const DeflateWorkers &) = delete;
    DeflateWorkers &operator=(const DeflateWorkers &) = delete;
    int count() const { return int(m_threads.size()); }

    void push(DeflatePart *part);
    // Whether part is compressed; with wait, once it is.
    bool isDone(const DeflatePart *part, bool wait);

private:
    void stop();
    void run(int level);

    std::mutex m_mutex;
    std::condition_variable m_work, m_done;
    std::deque<DeflatePart *> m_queue;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};
