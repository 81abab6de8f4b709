// The display surface: shows the screen bitmap at (0, 0), as large as the last render said, with
// the cursor's band over it.
#pragma once

#include <QRect>
#include <QWidget>

class QImage;
class QPainter;

class TPaintBox : public QWidget
{
    Q_OBJECT
public:
    explicit TPaintBox(QWidget *parent = nullptr);
    // The image painted; not owned, may change between paints.
    void setSource(const QImage *image) { m_image = image; }

    // The cell marked over the picture, in image pixels; empty for none. Drawn by the view only,
    // never into the image.
    void setBand(const QRect &band);
    QRect band() const { return m_band; }

signals:
    // A left click, in image pixels.
    void clicked(QPoint at);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void paintBand(QPainter &p, const QRect &dirty) const;

    const QImage *m_image = nullptr;
    QRect m_band;
};
