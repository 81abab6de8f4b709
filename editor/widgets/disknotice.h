// A line across the window that tells of a change on disk without taking the keyboard, as
// programmers' editors do: a question box would take the next keys typed, and its default
// answer would throw the edits away.
#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

class TDiskNotice : public QFrame
{
    Q_OBJECT
public:
    explicit TDiskNotice(QWidget *parent = nullptr);

    // Shows text with the two buttons; hidden again by either, or by the window.
    void tell(const QString &text);
    QString text() const;

    QPushButton *ReloadButton;
    QPushButton *KeepButton;

signals:
    void reloadClicked();
    void keepClicked();

private:
    QLabel *m_text;
};
