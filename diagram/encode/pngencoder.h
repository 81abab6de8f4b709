// A PNG writer that takes its pixels a few rows at a time, so a picture of any height passes through
// a small buffer on its way to the file.
#pragma once

#include <QByteArray>
#include <QList>
#include <QRgb>
#include <QtGlobal>

#include <deque>
#include <memory>
#include <vector>

class QIODevice;
class DeflateWorkers;
struct DeflatePart;

// Streams a PNG: 8-bit grey when grey is true (every pixel then has r == g == b), else 8-bit RGB.
// A tall picture is compressed in parts on other threads while the caller draws the next rows;
// the parts join into one zlib stream.
class PngStreamEncoder
{
public:
    // Throws VelquorError("Out of system resources") for a size PNG cannot hold.
    PngStreamEncoder(QIODevice &out, int width, int height, bool grey);
    ~PngStreamEncoder();
    PngStreamEncoder(const PngStreamEncoder &) = delete;
    PngStreamEncoder &operator=(const PngStreamEncoder &) = delete;

    // A compressed text chunk (zTXt) written before the pixels; keyword is 1 to 79 Latin-1
    // characters, text Latin-1. Only before the first writeRows.
    void addText(const QByteArray &keyword, const QByteArray &text);

    // count rows, top down, each of width QRgb pixels (0xffRRGGBB), stridePixels apart.
    // Throws VelquorError("Stream write error") as soon as the device fails.
    void writeRows(const QRgb *first, qsizetype stridePixels, int count);
    void finish(); // throws VelquorError("Stream write error") when the device fails

    // zlib level of the pixel data: measured as the knee of size against time for diagrams.
    static constexpr int CompressionLevel = 3;
    static constexpr int MaxSide = 1000000;
    // Filtered bytes per compressed part; a picture within one part is compressed in place. With
    // zlib's tables a part stays in a core's cache: twice as much took 1.4x the time.
    static constexpr size_t PartBytes = size_t(1) << 18;

private:
    void start();
    [[noreturn]] void fail();
    void writeChunk(const char type[4], const uchar *data, size_t length);
    void toIdat(const uchar *data, size_t length); // IDAT chunks of the zlib stream, 64 KiB each
    void submit(bool last);
    void writeDone(bool wait); // the finished parts at the head of the queue, in order

    QIODevice &m_out;
    int m_width;
    int m_height;
    bool m_grey;
    bool m_started = false;
    bool m_ioFailed = false;
    int m_rowsWritten = 0;
    size_t m_rowBytes; // the filter byte and the row's pixels
    std::vector<uchar> m_previous;
    std::unique_ptr<DeflatePart> m_part; // being filled
    quint32 m_adler = 1; // of the parts written
    std::deque<std::unique_ptr<DeflatePart>> m_queue; // handed over, not yet written, in order
    std::vector<std::unique_ptr<DeflatePart>> m_spare;
    std::unique_ptr<DeflateWorkers> m_workers; // started at the second part
    std::vector<uchar> m_idat;
    struct Text
    {
        QByteArray keyword, text;
    };
    QList<Text> m_texts;
};
