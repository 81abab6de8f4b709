// The display surface: as large as the whole picture, it shows the part of it that the screen
// bitmap holds, and asks for the rest when more of it comes into view; the cursor's band goes over it.
#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>

class QPainter;
class RasterCanvas;

class TPaintBox : public QWidget
{
    Q_OBJECT
public:
    // Pixels kept around the visible part, so that short scrolls need no render.
    static constexpr int Margin = 128;

    explicit TPaintBox(QWidget *parent = nullptr);
    // The bitmap painted from; not owned; its pixels may change between paints.
    void setSource(const RasterCanvas *bitmap) { m_bitmap = bitmap; }
    // The part of the picture worth having in pixels: what the scroll box shows, and a margin.
    QRect wantedWindow() const;
    // The part an edit renders: what is in view, with the margin at the sides only. Typing along
    // a row scrolls sideways; the rows above and below cost a key three times the rows in view,
    // and a scroll up or down after an edit renders them again when it needs them.
    QRect editWindow() const;

    // After a render into the bitmap: repaints the parts of the view whose pixels differ from
    // those last shown there, and only those.
    void showChanges();

    // The cell marked over the picture, in image pixels; empty for none. Drawn by the view only,
    // never into the image.
    void setBand(const QRect &band);
    QRect band() const { return m_band; }

signals:
    // Part of what is to be painted lies outside the bitmap's pixels; a handler that renders
    // wantedWindow() before returning lets the paint go on with them.
    void pixelsWanted();
    // A left click, in image pixels.
    void clicked(QPoint at);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void paintBand(QPainter &p, const QRect &dirty) const;
    QRect visibleRect() const;

    const RasterCanvas *m_bitmap = nullptr;
    // The bitmap's pixels of m_shownRect (image coordinates) as the last showChanges saw them:
    // what the screen shows there once the paints it asked for are done.
    QImage m_shown;
    QRect m_shownRect;
    QRect m_band;
};
