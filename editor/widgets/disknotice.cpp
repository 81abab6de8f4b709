#include "widgets/disknotice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

TDiskNotice::TDiskNotice(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("DiskNotice"));
    setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
    // The tool tip's colours: set apart from the window in light and dark desktop themes alike.
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::ToolTipBase));
    colours.setColor(QPalette::WindowText, colours.color(QPalette::ToolTipText));
    setPalette(colours);

    m_text = new QLabel;
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText); // a file name is never markup
    ReloadButton = new QPushButton(QStringLiteral("&Reload"));
    KeepButton = new QPushButton(QStringLiteral("&Keep"));
    auto *layout = new QHBoxLayout(this);
    layout->addWidget(m_text, 1);
    for (QPushButton *button : {ReloadButton, KeepButton}) {
        // Clicked or reached by Alt and its letter, never by a key meant for the text.
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoDefault(false);
        layout->addWidget(button);
    }
    connect(ReloadButton, &QPushButton::clicked, this, [this] {
        hide();
        emit reloadClicked();
    });
    connect(KeepButton, &QPushButton::clicked, this, [this] {
        hide();
        emit keepClicked();
    });
    hide();
}

void TDiskNotice::tell(const QString &text)
{
    m_text->setText(text);
    show();
}

QString TDiskNotice::text() const { return isHidden() ? QString() : m_text->text(); }
