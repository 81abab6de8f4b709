// The symbol list window: one line per drawing role with the character bound to it.
#pragma once

#include <QWidget>

class QListWidget;

class TfmHelper : public QWidget
{
    Q_OBJECT
public:
    explicit TfmHelper(QWidget *parent = nullptr);
    QListWidget *ListBox1;
};
