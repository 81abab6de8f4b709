// Stand-in for the streaming PNG encoder: gathers the rows and encodes them at finish.
#pragma once

#include <QImage>
#include <QIODevice>
#include <QRgb>

class PngStreamEncoder
{
public:
    PngStreamEncoder(QIODevice &out, int width, int height, bool grey);
    ~PngStreamEncoder();
    void writeRows(const QRgb *first, qsizetype stridePixels, int count);
    void finish();

private:
    QIODevice &m_out;
    QImage m_image;
    int m_row = 0;
};
