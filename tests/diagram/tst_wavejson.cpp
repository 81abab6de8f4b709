#include "import/wavejson.h"

#include <QTest>

class TestWaveJson : public QObject
{
    Q_OBJECT

private slots:
    void placeholder() {}
};

QTEST_APPLESS_MAIN(TestWaveJson)
#include "tst_wavejson.moc"
