// The display surface: shows the screen bitmap at (0, 0), as large as the last render said.
#pragma once

#include <QWidget>

class QImage;

class TPaintBox : public QWidget
{
    Q_OBJECT
public:
    explicit TPaintBox(QWidget *parent = nullptr);
    // The image painted; not owned, may change between paints.
    void setSource(const QImage *image) { m_image = image; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const QImage *m_image = nullptr;
};
