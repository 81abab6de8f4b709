// A status bar panel whose text changes with nearly every key. A label lays out and shapes its
// whole text on every paint; this one draws each character from a glyph it looked up once, and
// fills its own background, so that a change repaints the panel alone and not the bar under it.
#pragma once

#include <QHash>
#include <QLabel>
#include <QRawFont>

class TStatusPanel : public QLabel
{
    Q_OBJECT
public:
    explicit TStatusPanel(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Glyph
    {
        quint32 index = 0;
        qreal advance = 0;
    };
    QRawFont m_font; // of font(); invalid until the first paint after a font change
    QHash<char16_t, Glyph> m_glyphs;
};
