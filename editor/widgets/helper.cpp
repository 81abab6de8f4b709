#include "widgets/helper.h"

#include "widgets/devicepixels.h"

#include <QFont>
#include <QListWidget>
#include <QShortcut>
#include <QVBoxLayout>
#include <cmath>

TfmHelper::TfmHelper(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("fmHelper"));
    setWindowTitle(QStringLiteral("fmHelper"));
    resize(220, 366);
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    QFont font(QStringLiteral("Liberation Mono"));
    font.setBold(true);
    // 17 px at 120 dpi, scaled to this screen.
    font.setPixelSize(int(std::lround(17 * screenDpi() / 120)));
    ListBox1->setFont(font);
    ListBox1->addItem(QStringLiteral("< = Data begin slow"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ListBox1);
    // Closed as a dialog is, from the keyboard too.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}
