// A PNG writer that takes its pixels a few rows at a time, so a picture of any height passes through
// a small buffer on its way to the file.
#pragma once

#include <QByteArray>
#include <QList>
#include <QRgb>
#include <QtGlobal>

#include <memory>
#include <vector>

class QIODevice;
struct z_stream_s;

// Streams a PNG: 8-bit grey when grey is true (every pixel then has r == g == b), else 8-bit RGB.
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

private:
    void start();
    [[noreturn]] void fail();
    void writeChunk(const char type[4], const uchar *data, size_t length);
    void deflateInto(int flush); // drains m_z into IDAT chunks

    QIODevice &m_out;
    std::unique_ptr<z_stream_s> m_z;
    int m_width;
    int m_height;
    bool m_grey;
    bool m_started = false;
    bool m_ioFailed = false;
    int m_rowsWritten = 0;
    std::vector<uchar> m_row, m_previous; // the filter byte and the row's pixels
    std::vector<uchar> m_idat;
    struct Text
    {
        QByteArray keyword, text;
    };
    QList<Text> m_texts;
};
